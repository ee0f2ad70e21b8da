// verify: every copy the table names, compared byte for byte with its source, many at a time;
// and the files of the copies' form in the output folder that no line names.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/progress.h"
#include "driver/records.h"
#include "driver/report.h"
#include "table/table_line.h"
#include "table_tool/listed_files.h"
#include "table_tool/name_index.h"
#include "table_tool/tool.h"

namespace table_tool {
namespace {

enum class Verdict { same, differs, copy_missing, source_missing, unreadable, not_checked };

struct Finding {
  Verdict verdict = Verdict::not_checked;
  std::string reason;
};

// What the status line tells while the comparisons run: each comparer's own, on a cache line of
// its own (summed as the line is drawn), so that comparers of small files do not wait on each
// other's counting.
struct alignas(64) Tally {
  std::atomic<std::uint64_t> checked{0};
  std::atomic<std::uint64_t> differing{0};
  std::atomic<std::uint64_t> bytes{0};  // of the copies, counted block by block as compared
};

// A comparer's two blocks: from the heap, once for all its files (half a megabyte is more than
// a thread's stack may grow by where the address space is short); a few KiB of its stack where
// even that is not to be had, slower but sure.
class Blocks {
 public:
  Blocks()
      : heap_(new (std::nothrow) char[2 * large]),
        ours_(heap_ ? heap_.get() : small_.data()),
        theirs_(heap_ ? heap_.get() + large : small_.data() + small_.size() / 2),
        size_(heap_ ? large : small_.size() / 2) {}
  char* ours() const { return ours_; }
  char* theirs() const { return theirs_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t large = 1 << 18;
  std::unique_ptr<char[]> heap_;
  std::array<char, 2 * 4096> small_{};
  char* ours_;
  char* theirs_;
  std::size_t size_;
};

// A comparer's own: its blocks, and where it is in the folders of the sources.
struct Comparer {
  Blocks blocks;
  ListedFiles::Cursor source_at;
};

// `copy_listed`: the output folder's listing told the copy a regular file.
Finding compare(const fs::Folder& output, ListedFiles& sources, const table::TableEntry& entry,
                bool copy_listed, Comparer& comparer, Tally& tally) {
  const Blocks& blocks = comparer.blocks;
  fs::InputFile source;
  fs::InputFile copy;
  const fs::Status copy_opened =
      copy_listed ? copy.open_listed(output, entry.new_name) : copy.open(output, entry.new_name);
  if (copy_opened.kind == fs::ErrorKind::not_found)
    return {Verdict::copy_missing, copy_opened.reason};
  const fs::Status source_opened =
      sources.open(source, host_relative(entry.relative_path), comparer.source_at);
  if (source_opened.kind == fs::ErrorKind::not_found)
    return {Verdict::source_missing, source_opened.reason};
  if (!copy_opened.ok()) return {Verdict::unreadable, "the copy: " + copy_opened.reason};
  if (!source_opened.ok()) return {Verdict::unreadable, "the source: " + source_opened.reason};
  if (copy.size() != source.size())
    return {Verdict::differs, "the copy has " + std::to_string(copy.size()) +
                                  " bytes, the source " + std::to_string(source.size())};
  char* const ours = blocks.ours();
  char* const theirs = blocks.theirs();
  std::uint64_t offset = 0;
  for (;;) {
    // An interruption ends a long comparison between blocks.
    if (fs::interrupted()) return {Verdict::not_checked, {}};
    std::size_t got = 0;
    std::size_t also = 0;
    fs::Status status = copy.read(ours, blocks.size(), got);
    if (!status.ok()) return {Verdict::unreadable, "the copy: " + status.reason};
    // The same count from the source, as far as it has it.
    for (std::size_t more = 1; also < got && more > 0; also += more) {
      status = source.read(theirs + also, got - also, more);
      if (!status.ok()) return {Verdict::unreadable, "the source: " + status.reason};
    }
    if (also != got)
      return {Verdict::differs, "the source ends after byte " + std::to_string(offset + also)};
    // memcmp tells whether, many times quicker than a byte at a time; mismatch then tells where.
    if (std::memcmp(ours, theirs, got) != 0) {
      const auto at = std::mismatch(ours, ours + got, theirs);
      return {Verdict::differs,
              // Counted from 1, as cmp counts them.
              "they differ from byte " +
                  std::to_string(offset + static_cast<std::uint64_t>(at.first - ours) + 1)};
    }
    if (got == 0) return {Verdict::same, {}};
    tally.bytes.fetch_add(got, std::memory_order_relaxed);
    offset += got;
  }
}

// The verdict as a script reads it.
const char* verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::same:
      return "same";
    case Verdict::differs:
      return "differs";
    case Verdict::copy_missing:
      return "copy missing";
    case Verdict::source_missing:
      return "source missing";
    case Verdict::unreadable:
      return "unreadable";
    case Verdict::not_checked:
      break;
  }
  return "not checked";
}

std::string message(const Finding& finding, const std::string& copy, const std::string& source) {
  switch (finding.verdict) {
    case Verdict::differs:
      return "the copy " + copy + " differs from " + source + ": " + finding.reason;
    case Verdict::copy_missing:
      return "the copy " + copy + " of " + source + " is missing: " + finding.reason;
    case Verdict::source_missing:
      return "the source " + source + " of " + copy + " is missing: " + finding.reason;
    default:
      return "cannot compare the copy " + copy + " with " + source + ": " + finding.reason;
  }
}

// The files in the output folder's `listing` that have the copies' form and that no line
// names, sorted; and in `regular`, by line, whether the listing told its copy a regular file.
std::vector<std::string> extra_files(const std::vector<table::TableEntry>& entries,
                                     const fs::Listing& listing,
                                     std::vector<unsigned char>& regular) {
  // Flat, by line number: no name is copied.
  LineIndex named(entries.size(), {&entries, &table::TableEntry::new_name});
  for (std::size_t line = 0; line < entries.size(); ++line) named.add(line);
  regular.assign(entries.size(), 0);
  std::vector<std::string> extra;
  for (const fs::Listing::Entry& entry : listing.entries) {
    const char* name = listing.name(entry);
    const std::size_t line = named.find({name, entry.name_size});
    if (line != LineIndex::empty) {
      if (entry.regular) regular[line] = 1;
    } else if (!entry.folder && table::has_copy_form(name)) {
      extra.emplace_back(name);
    }
  }
  return extra;
}

// The output folder's extra files, listed beside the comparisons (on the calling thread where no
// thread can be started for it): the listing of a large folder waits on the system as they do.
// The same listing tells, once it is there, which lines' copies are regular files.
class ExtraFiles {
 public:
  ExtraFiles(const std::vector<table::TableEntry>& entries, const fs::Folder& output)
      : entries_(entries), output_(output) {
    try {
      lister_ = std::thread([this] {
        fs::keep_interruptions_away();
        try {
          extra_ = extra_files(entries_, output_.list("*"), regular_);
          regular_told_.store(true, std::memory_order_release);
          listed_ = true;
        } catch (const std::exception&) {  // no memory: listed again on the calling thread
        }
      });
    } catch (const std::exception&) {  // no thread, or no memory for one
    }
  }
  ~ExtraFiles() {
    if (lister_.joinable()) lister_.join();
  }
  ExtraFiles(const ExtraFiles&) = delete;
  ExtraFiles& operator=(const ExtraFiles&) = delete;
  // True once the listing has told that the copy of `line` is a regular file.
  bool copy_listed(std::size_t line) const {
    return regular_told_.load(std::memory_order_acquire) && regular_[line] != 0;
  }
  std::vector<std::string> take() {
    if (lister_.joinable()) lister_.join();
    if (listed_) return std::move(extra_);
    std::vector<unsigned char> regular;  // too late to tell the comparisons
    return extra_files(entries_, output_.list("*"), regular);
  }

 private:
  const std::vector<table::TableEntry>& entries_;
  const fs::Folder& output_;
  std::vector<std::string> extra_;
  std::vector<unsigned char> regular_;  // by line, once regular_told_
  std::atomic<bool> regular_told_{false};
  bool listed_ = false;
  std::thread lister_;
};

// One line compared and counted. One not compared for want of memory is told without a reason
// here, where none could be had: the main thread gives it one once all have been compared.
Finding compare_counted(const fs::Folder& output, ListedFiles& sources,
                        const table::TableEntry& entry, bool copy_listed, Comparer& comparer,
                        Tally& tally) {
  Finding finding;
  try {
    finding = compare(output, sources, entry, copy_listed, comparer, tally);
  } catch (const std::bad_alloc&) {
    finding.verdict = Verdict::unreadable;
  }
  if (finding.verdict == Verdict::not_checked) return finding;
  tally.checked.fetch_add(1, std::memory_order_relaxed);
  if (finding.verdict != Verdict::same) tally.differing.fetch_add(1, std::memory_order_relaxed);
  return finding;
}

// The comparisons, by many threads; the main thread's status line meanwhile. Files their
// folders' listings told regular are opened without a look at each first: most of what a
// comparison of small files cost beyond their reading.
std::vector<Finding> compare_all(const std::vector<table::TableEntry>& entries, const Typed& input,
                                 const Typed& output, const ExtraFiles& listed) {
  std::vector<Finding> findings(entries.size());
  ListedFiles sources(input.folder);
  const unsigned workers = worker_count(8, 2);
  const std::unique_ptr<Tally[]> tallies(new Tally[workers]);
  // Each worker takes the next lines, a few at a time and one at a time near the end, so that
  // workers on small files seldom write beside each other, and large files still spread; an
  // interruption stops them taking more.
  std::atomic<std::size_t> next{0};
  const auto compare_next = [&](Tally& tally) {
    Comparer comparer;
    while (!fs::interrupted()) {
      const std::size_t left = entries.size() - std::min(entries.size(), next.load());
      const std::size_t lines = std::clamp<std::size_t>(left / (8 * std::size_t{workers}), 1, 16);
      const std::size_t first = next.fetch_add(lines);
      if (first >= entries.size()) break;
      const std::size_t end = std::min(entries.size(), first + lines);
      for (std::size_t i = first; i < end && !fs::interrupted(); ++i) {
        findings[i] = compare_counted(output.folder, sources, entries[i], listed.copy_listed(i),
                                      comparer, tally);
      }
    }
  };
  // Ended, its line erased, before the first message: each is told once all have been compared.
  std::optional<driver::Progress> progress;
  progress.emplace(
      driver::Progress::wanted(),
      [&] {
        driver::ProgressCounts counts{0, 0, 0, entries.size()};
        for (unsigned w = 0; w < workers; ++w) {
          counts.taken += tallies[w].checked.load(std::memory_order_relaxed);
          counts.copies += tallies[w].differing.load(std::memory_order_relaxed);
          counts.bytes += tallies[w].bytes.load(std::memory_order_relaxed);
        }
        return counts;
      },
      driver::ProgressWords{"Checked", "not the same"});
  progress->learn_bytes_to_do(entries.size(), [&](std::size_t line) {
    return copy_size(output.folder, entries[line].new_name);
  });
  // Each comparer holds two files; a thread that cannot be started leaves its share to the
  // others, or to this one.
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      pool.emplace_back([&, w] {
        fs::keep_interruptions_away();
        compare_next(tallies[w]);
      });
    } catch (const std::exception&) {  // no thread, or no memory for one
      break;
    }
  }
  compare_next(tallies[0]);
  for (std::thread& worker : pool) worker.join();
  progress.reset();
  for (Finding& finding : findings)
    if (finding.verdict == Verdict::unreadable && finding.reason.empty())
      finding.reason = "not enough memory";
  return findings;
}

}  // namespace

int verify(const Opened& table, const Typed& input, const Typed& output, bool ignore_extra) {
  const std::vector<table::TableEntry>& entries = table.entries;
  ExtraFiles extra_listing(entries, output.folder);
  const std::vector<Finding> findings = compare_all(entries, input, output, extra_listing);
  int checked = 0, differing = 0, missing = 0, unreadable = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Finding& finding = findings[i];
    if (finding.verdict == Verdict::not_checked) continue;
    ++checked;
    // Every copy checked, for a script; with NUL only those that fail.
    if (driver::record_form() == driver::RecordForm::json ||
        (driver::record_form() == driver::RecordForm::null && finding.verdict != Verdict::same))
      driver::print_record({{"path", entries[i].relative_path},
                            {"new_name", entries[i].new_name},
                            {"verdict", verdict_word(finding.verdict)},
                            {"reason", finding.reason}},
                           {"new_name"});
    if (finding.verdict == Verdict::same) continue;
    if (finding.verdict == Verdict::differs) ++differing;
    if (finding.verdict == Verdict::copy_missing || finding.verdict == Verdict::source_missing)
      ++missing;
    if (finding.verdict == Verdict::unreadable) ++unreadable;
    // Named as the user named the folders, so that the message reads as the command was typed.
    const std::string copy = fs::host_join(output.path, entries[i].new_name);
    const std::string source = fs::host_join(input.path, host_relative(entries[i].relative_path));
    driver::report_error(
        message(finding, driver::printable(copy.c_str()), driver::printable(source.c_str())));
  }
  const bool interrupted = fs::interrupted();
  // Files the table does not know of: another run's copies, or ones put there by hand.
  const std::vector<std::string> extra =
      interrupted ? std::vector<std::string>{} : extra_listing.take();
  for (const std::string& name : extra) {
    driver::print_record({{"new_name", name}, {"verdict", "extra"}}, {"new_name"});
    if (ignore_extra) continue;
    const std::string copy = fs::host_join(output.path, name);
    driver::report_error("the file " + driver::printable(copy.c_str()) +
                         " has the copies' form, and no line of the table names it");
  }
  driver::print_counts(
      {{"Checked", "checked", static_cast<std::uint64_t>(checked)},
       {"Differing", "differing", static_cast<std::uint64_t>(differing)},
       {"Missing", "missing", static_cast<std::uint64_t>(missing)},
       {"Unreadable", "unreadable", static_cast<std::uint64_t>(unreadable), unreadable > 0},
       {"Extra", "extra", extra.size(), !extra.empty()}},
      interrupted);
  if (interrupted) return fs::interruption_exit_status();
  const bool extra_fails = !extra.empty() && !ignore_extra;
  return differing + missing + unreadable > 0 || extra_fails ? exit_incomplete : exit_ok;
}

}  // namespace table_tool
