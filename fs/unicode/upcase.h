// The upper case of a UTF-16 code unit as NTFS and Windows fold names to compare them: Unicode's
// simple uppercase mapping within the Basic Multilingual Plane, less the mappings Windows does
// not make. Surrogates fold to themselves.
#pragma once

namespace fs::unicode {

char16_t upcase(char16_t unit);

}  // namespace fs::unicode
