// update: the output folder and the table made what a fresh gather into an empty folder would
// make, reusing each copy the old table names whose source is unchanged (same size and
// modification time), renamed to its new number where that changed.
//
// Why a reader of the table never meets a line that names a copy with other content: before
// any copy is moved, the journal (the old table's lines, beside the table) is on the disk and
// the table is replaced by an empty one; only then are the old copies moved to temporaries
// (names no copy or line can have), and the walk places each at its new number, by a rename or
// a new copy. The table names copies again only when it is committed, after every copy has
// ended and is on the disk. An update stopped anywhere leaves the journal, which the same
// update run again finishes from.
#include <unordered_map>
#include <unordered_set>

#include "driver/run.h"
#include "table/table_line.h"
#include "table/table_reader.h"
#include "table_tool/tool.h"
#include "table_tool/update_journal.h"

namespace table_tool {
namespace {

std::string failure(const std::string& what, const fs::Folder& folder, const std::string& name,
                    const fs::Status& status) {
  return what + " " + driver::printable(folder.display(name).c_str()) + ": " + status.reason;
}

class Update final : public driver::RunHooks {
 public:
  std::string before_walk(const driver::Arguments& arguments, const fs::Folder& input,
                          const fs::Folder& output, const fs::OutputFile& table) override {
    output_ = &output;
    fs::Status status = table.folder().open_path(".", holder_);
    if (!status.ok())
      return table_tool::failure("cannot write table file", table.folder(), table.name(), status);
    table_name_ = table.name();
    journal_name_ = journal_name(table_name_);
    // A fresh run would not meet the journal: this one must not gather it.
    if (fs::wildcard_match(arguments.mask, journal_name_.c_str()) &&
        holder_.is_within(input.id()) && !holder_.is_within(output.id()))
      return "the update journal " + driver::printable(holder_.display(journal_name_).c_str()) +
             " would be one of the files this run gathers; name a table file outside the input "
             "directory, or one whose journal the mask does not take";
    bool found = false;
    std::string refusal = read_file(journal_name_, "update journal", found, journal_);
    if (!refusal.empty()) return refusal;
    // No journal: the old table's lines. A moving one: its moves go on. A placing one: its
    // copies are in their temporaries, unless it wrote its table, which starts the next one.
    bool fresh = !found;
    after_a_stop_ = found && journal_.placing;
    if (!found) refusal = from_old_table();
    if (found && journal_.placing) refusal = start_over(fresh);
    if (refusal.empty() && fresh) refusal = write_journal();
    if (refusal.empty() && !journal_.placing) refusal = move_to_temporaries();
    if (refusal.empty()) index();
    return refusal;
  }

  bool reuse(const fs::Folder& source_folder, const std::string& name, const char* relative_path,
             const std::string& new_name) override {
    placed_.insert(new_name);
    auto [first, last] = waiting_.equal_range(relative_path);
    if (first == last) return false;
    fs::FileStamp source;
    if (!source_folder.stamp(name, fs::Links::follow, source).ok() ||
        source.type != fs::FileType::regular)
      return false;
    for (auto it = first; it != last; ++it) {
      const std::string& temporary = it->second;
      fs::FileStamp copy;
      if (!output_->stamp(temporary, fs::Links::refuse, copy).ok() || !(copy == source)) continue;
      if (!output_->rename(temporary, new_name).ok()) continue;
      waiting_.erase(it);
      return true;
    }
    return false;
  }

  void before_table(bool interrupted) override {
    // After an interruption the copies not reached yet wait for the next update.
    if (interrupted) return;
    for (const auto& [path, temporary] : waiting_) static_cast<void>(output_->remove(temporary));
    waiting_.clear();
    // What an update stopped on the way had placed and this one did not place again. Only then:
    // a file someone else puts here meanwhile is none of the update's business.
    if (!after_a_stop_) return;
    const fs::Listing listing = output_->list("*");
    for (const fs::Listing::Entry& entry : listing.entries) {
      const std::string name = listing.name(entry);
      if (!entry.folder && table::has_copy_form(name) && foreign_.count(name) == 0 &&
          placed_.count(name) == 0)
        static_cast<void>(output_->remove(name));
    }
  }

  void after_table(bool written, bool interrupted) override {
    if (written && !interrupted) static_cast<void>(holder_.remove(journal_name_));
  }

 private:
  const fs::Folder* output_ = nullptr;
  fs::Folder holder_;  // the table's folder
  std::string table_name_;
  std::string journal_name_;
  Journal journal_;
  std::unordered_multimap<std::string, std::string> waiting_;  // path: temporary not yet reused
  // Names of the copies' form that were in the output folder, not the update's, once its copies
  // had moved to their temporaries; and the names this walk gave.
  std::unordered_set<std::string> foreign_;
  std::unordered_set<std::string> placed_;
  bool after_a_stop_ = false;  // an earlier update had begun to place copies

  // Reads `name` beside the table: the old table (`journal` null) or the journal.
  template <typename Into>
  std::string read_file(const std::string& name, const char* what, bool& found, Into& into) {
    fs::FileStamp stamp;
    fs::Status status = holder_.stamp(name, fs::Links::follow, stamp);
    found = status.ok() && stamp.type != fs::FileType::missing;
    if (!status.ok()) return failure(std::string("cannot read ") + what, status, name);
    if (!found) return {};
    fs::InputFile file;
    std::string bytes;
    status = file.open(holder_, name);
    if (status.ok()) status = file.read_all(bytes);
    if (!status.ok()) return failure(std::string("cannot read ") + what, status, name);
    return parse(bytes, what, name, into);
  }

  std::string failure(const std::string& what, const fs::Status& status,
                      const std::string& name) const {
    return table_tool::failure(what, holder_, name, status);
  }

  std::string parse(const std::string& bytes, const char*, const std::string& name,
                    Journal& into) const {
    if (read_journal(bytes, into)) return {};
    return "cannot read update journal " + driver::printable(holder_.display(name).c_str()) +
           ": it is not one that an update wrote; remove it to start over";
  }

  std::string parse(const std::string& bytes, const char*, const std::string& name,
                    std::vector<table::TableEntry>& into) const {
    table::TableRefusal refusal;
    if (table::read_table(bytes, into, refusal)) return {};
    return "line " + std::to_string(refusal.line) + " of table file " +
           driver::printable(holder_.display(name).c_str()) + ": " +
           driver::shortened(driver::printable(refusal.reason.c_str()));
  }

  std::string from_old_table() {
    std::vector<table::TableEntry> old;
    bool found = false;
    std::string refusal = read_file(table_name_, "table file", found, old);
    for (table::TableEntry& entry : old)
      journal_.entries.push_back({std::move(entry.relative_path), std::move(entry.new_name)});
    return refusal;
  }

  // The journal of a placing update whose table was written: what of its copies still waits,
  // and what its table names. A table with no line is the empty one of the update itself.
  std::string start_over(bool& fresh) {
    std::vector<table::TableEntry> written;
    bool found = false;
    std::string refusal = read_file(table_name_, "table file", found, written);
    if (!refusal.empty() || written.empty()) return refusal;
    fresh = true;
    Journal next;
    next.generation = journal_.generation + 1;
    for (const JournalEntry& entry : journal_.entries) {
      if (entry.relative_path.empty()) {
        next.entries.push_back(entry);  // known before any update placed a copy
        continue;
      }
      const std::string temporary = temporary_of(journal_, entry);
      fs::FileStamp stamp;
      if (output_->stamp(temporary, fs::Links::refuse, stamp).ok() &&
          stamp.type != fs::FileType::missing)
        next.entries.push_back({entry.relative_path, temporary});
    }
    for (table::TableEntry& entry : written)
      next.entries.push_back({std::move(entry.relative_path), std::move(entry.new_name)});
    journal_ = std::move(next);
    return {};
  }

  std::string write_journal() {
    fs::OutputFile file;
    const std::string bytes = journal_bytes(journal_);
    fs::Status status = file.open(holder_, journal_name_);
    if (status.ok()) status = file.write(bytes.data(), bytes.size());
    if (status.ok()) status = file.commit();
    if (!status.ok()) return failure("cannot write update journal", status, journal_name_);
    return {};
  }

  // With the journal on the disk: the table emptied, then each copy moved to its temporary.
  std::string move_to_temporaries() {
    fs::OutputFile empty;
    fs::Status status = empty.open(holder_, table_name_);
    if (status.ok()) status = empty.commit();
    if (!status.ok()) return failure("cannot write table file", status, table_name_);
    for (const JournalEntry& entry : journal_.entries) {
      const std::string temporary = temporary_of(journal_, entry);
      if (temporary == entry.place || entry.relative_path.empty()) continue;
      fs::FileStamp at_place, at_temporary;
      status = output_->stamp(entry.place, fs::Links::refuse, at_place);
      if (status.ok()) status = output_->stamp(temporary, fs::Links::refuse, at_temporary);
      if (!status.ok() || at_place.type == fs::FileType::missing ||
          at_temporary.type != fs::FileType::missing)
        continue;  // gone, or moved by an update stopped on the way
      status = output_->rename(entry.place, temporary);
      if (!status.ok())
        return table_tool::failure("cannot move copy", *output_, entry.place, status);
    }
    // The moves are on the disk before the journal that says they are done.
    status = output_->flush_file_system();
    if (!status.ok())
      return "cannot write into output directory " + driver::printable(output_->display().c_str()) +
             ": " + status.reason;
    journal_.placing = true;
    // Whatever of the copies' form is here now, before the first update placed a copy, is not
    // the update's: a copy that a stopped update places later is told from these.
    if (journal_.generation > 1) return write_journal();
    const fs::Listing listing = output_->list("*");
    if (!listing.status.ok())
      return "cannot list output directory " + driver::printable(output_->display().c_str()) +
             ": " + listing.status.reason;
    for (const fs::Listing::Entry& entry : listing.entries) {
      const std::string name = listing.name(entry);
      if (!entry.folder && table::has_copy_form(name)) journal_.entries.push_back({"", name});
    }
    return write_journal();
  }

  void index() {
    for (const JournalEntry& entry : journal_.entries) {
      if (entry.relative_path.empty())
        foreign_.insert(entry.place);
      else
        waiting_.emplace(entry.relative_path, temporary_of(journal_, entry));
    }
  }
};

}  // namespace

int update(char** argv) {
  Update hooks;
  driver::RunOptions options;
  options.hooks = &hooks;
  const driver::Arguments arguments{argv[3], argv[4], argv[5], argv[2]};
  return driver::run_and_report(arguments, options);
}

}  // namespace table_tool
