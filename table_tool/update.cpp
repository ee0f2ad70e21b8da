// update: the output folder and the table made what a fresh gather into an empty folder would
// make, reusing each copy the old table names whose source is unchanged (same size,
// modification time and bits), renamed to its new number where that changed.
//
// Why the old table stays in place until the new one is committed, and neither ever has a line
// that names a copy with other content:
// - The journal (the old table's lines and its digest, beside the table) is on the disk before
//   anything in the output folder changes.
// - Until the commit, nothing is written at a name the old table names: a copy kept at its
//   number is not touched; one whose number changes waits at its temporary (or goes straight to
//   its number where the old table names no copy there); an old copy that no longer matches is
//   removed; a new copy whose number the old table names is made under a temporary. So each line
//   of the old table names its copy or a missing one, and each number of the new table holds,
//   at the commit, its copy or nothing.
// - The quick checks and these moves are made by the copy pool's workers, as the copies are.
// - After the commit the temporaries are renamed to their numbers and the journal is removed.
// Run again after a stop, the update finds the journal: while the table in place is the one it
// names, the same update goes on; once another was committed, it starts over from that table and
// the old copies still at their temporaries.
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "driver/run.h"
#include "table/table_line.h"
#include "table/table_reader.h"
#include "table_tool/tool.h"
#include "table_tool/update_journal.h"
#include "table_tool/update_place.h"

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
    std::string bytes;
    std::vector<table::TableEntry> table_entries;
    std::string refusal = read_file(table_name_, "table file", found, bytes);
    if (refusal.empty()) refusal = parse(bytes, table_name_, table_entries);
    std::string journal_bytes;
    if (refusal.empty()) refusal = read_file(journal_name_, "update journal", found, journal_bytes);
    if (refusal.empty() && found) refusal = parse(journal_bytes, journal_name_, journal_);
    if (!refusal.empty()) return refusal;
    after_a_stop_ = found;
    const std::uint64_t digest = table_digest(bytes);
    if (!found) {
      refusal = begin(digest, table_entries);
      if (refusal.empty()) refusal = write_journal();
    } else if (journal_.table_digest != digest) {
      start_over(digest, table_entries);
      refusal = write_journal();
    }
    if (refusal.empty()) index();
    return refusal;
  }

  copy::StandIn* stand_in(const char* relative_path, const std::string& new_name,
                          std::string& written_as) override {
    given_.insert(new_name);
    const bool named = named_.count(new_name) != 0;
    if (named) written_as = waiting_copy(journal_, new_name);
    std::vector<OldCopy*> olds;
    const auto found = by_path_.find(relative_path);
    if (found != by_path_.end())
      for (OldCopy* old : found->second)
        if (!old->shared && old->taken_by == nullptr) olds.push_back(old);
    if (olds.empty() && !named) return nullptr;
    placements_.emplace_back(*output_, olds, new_name, named ? written_as : new_name);
    for (OldCopy* old : olds) old->taken_by = &placements_.back();
    return &placements_.back();
  }

  void before_table(bool interrupted) override {
    // The old copies no file of this walk reused or removed: gone from the tree, or (after an
    // interruption) not reached, and then kept for the next update, off every number given.
    for (const OldCopy& old : olds_) {
      if (old.taken_by != nullptr && old.taken_by->state() != Placement::State::waiting) continue;
      if (!interrupted) {
        static_cast<void>(output_->remove(old.place));
        if (old.moved != old.place) static_cast<void>(output_->remove(old.moved));
      } else if (old.moved != old.place && given_.count(old.place) != 0) {
        static_cast<void>(output_->rename(old.place, old.moved));
      }
    }
    if (!interrupted && after_a_stop_) sweep();
  }

  int after_table(bool written, bool interrupted) override {
    if (!written) return 0;  // the old table is in place, and the journal finishes from it
    int lost = 0;
    bool moved = false;
    for (const Placement& placement : placements_) {
      if (placement.state() != Placement::State::placed || placement.at() == placement.new_name())
        continue;
      moved = true;
      const fs::Status status = output_->rename(placement.at(), placement.new_name());
      if (status.ok()) continue;
      ++lost;
      driver::report_error(
          table_tool::failure("cannot move copy", *output_, placement.at(), status) +
          "; its number " + placement.new_name() + " names no copy");
    }
    // The copies are at their numbers on the disk before the journal that would finish it goes.
    if (moved && !output_->flush_file_system().ok()) return lost;
    // Kept where a copy waits still: the next update sweeps it away.
    if (!interrupted && lost == 0) static_cast<void>(holder_.remove(journal_name_));
    return lost;
  }

 private:
  const fs::Folder* output_ = nullptr;
  fs::Folder holder_;  // the table's folder
  std::string table_name_;
  std::string journal_name_;
  Journal journal_;
  std::vector<OldCopy> olds_;
  std::unordered_map<std::string, std::vector<OldCopy*>> by_path_;
  std::unordered_set<std::string> named_;    // the numbers the old copies are at
  std::unordered_set<std::string> foreign_;  // of the copies' form, here before any update
  std::unordered_set<std::string> given_;    // the numbers this walk gave
  std::deque<Placement> placements_;         // where workers reach them: never moved
  bool after_a_stop_ = false;                // an earlier update did not end

  // Reads `name` beside the table, if it is there.
  std::string read_file(const std::string& name, const char* what, bool& found,
                        std::string& bytes) {
    fs::FileStamp stamp;
    fs::Status status = holder_.stamp(name, fs::Links::follow, stamp);
    found = status.ok() && stamp.type != fs::FileType::missing;
    if (!status.ok()) return failure(std::string("cannot read ") + what, status, name);
    if (!found) return {};
    fs::InputFile file;
    status = file.open(holder_, name);
    if (status.ok()) status = file.read_all(bytes);
    if (!status.ok()) return failure(std::string("cannot read ") + what, status, name);
    return {};
  }

  std::string failure(const std::string& what, const fs::Status& status,
                      const std::string& name) const {
    return table_tool::failure(what, holder_, name, status);
  }

  std::string parse(const std::string& bytes, const std::string& name, Journal& into) const {
    if (read_journal(bytes, into)) return {};
    return "cannot read update journal " + driver::printable(holder_.display(name).c_str()) +
           ": it is not one that an update wrote; remove it to start over";
  }

  std::string parse(const std::string& bytes, const std::string& name,
                    std::vector<table::TableEntry>& into) const {
    table::TableRefusal refusal;
    if (table::read_table(bytes, into, refusal)) return {};
    return "line " + std::to_string(refusal.line) + " of table file " +
           driver::printable(holder_.display(name).c_str()) + ": " +
           driver::shortened(driver::printable(refusal.reason.c_str()));
  }

  // The first update of a gather: the table's lines, and what of the copies' form is here and
  // not named by it (not the update's: a copy that a stopped update made is told from these).
  std::string begin(std::uint64_t digest, const std::vector<table::TableEntry>& table) {
    journal_.table_digest = digest;
    std::unordered_set<std::string> named;
    for (const table::TableEntry& entry : table) {
      journal_.entries.push_back({entry.relative_path, entry.new_name});
      named.insert(entry.new_name);
    }
    const fs::Listing listing = output_->list("*");
    if (!listing.status.ok())
      return "cannot list output directory " + driver::printable(output_->display().c_str()) +
             ": " + listing.status.reason;
    for (const fs::Listing::Entry& entry : listing.entries) {
      std::string name = listing.name(entry);
      if (!entry.folder && table::has_copy_form(name) && named.count(name) == 0)
        journal_.entries.push_back({"", std::move(name)});
    }
    return {};
  }

  bool exists(const std::string& name) const {
    fs::FileStamp stamp;
    return output_->stamp(name, fs::Links::refuse, stamp).ok() &&
           stamp.type != fs::FileType::missing;
  }

  // An update of this journal committed the table in place (or stopped after Ctrl-C, which
  // commits what it placed): its lines, and the old copies still waiting, start the next one.
  void start_over(std::uint64_t digest, const std::vector<table::TableEntry>& table) {
    Journal next;
    next.generation = journal_.generation + 1;
    next.table_digest = digest;
    std::unordered_set<std::string> named;
    for (const table::TableEntry& entry : table) named.insert(entry.new_name);
    for (const JournalEntry& entry : journal_.entries) {
      if (entry.relative_path.empty()) {
        next.entries.push_back(entry);  // known before any update changed a thing
        continue;
      }
      const std::string moved = temporary_of(journal_, entry);
      if (moved != entry.place && named.count(entry.place) == 0 && exists(entry.place))
        next.entries.push_back(entry);
      if (exists(moved)) next.entries.push_back({entry.relative_path, moved});
    }
    for (const table::TableEntry& entry : table)
      next.entries.push_back({entry.relative_path, entry.new_name});
    journal_ = std::move(next);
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

  void index() {
    std::unordered_map<std::string, OldCopy*> at;
    olds_.reserve(journal_.entries.size());
    for (const JournalEntry& entry : journal_.entries) {
      if (entry.relative_path.empty()) {
        foreign_.insert(entry.place);
        continue;
      }
      olds_.push_back({entry.place, temporary_of(journal_, entry)});
      OldCopy& old = olds_.back();
      by_path_[entry.relative_path].push_back(&old);
      if (table::has_copy_form(entry.place)) named_.insert(entry.place);
      // Two lines that name one copy: it is neither's.
      const auto [first, fresh] = at.emplace(entry.place, &old);
      if (!fresh) first->second->shared = old.shared = true;
    }
  }

  // After a stop: what the stopped update made that is nobody's now, the copies at numbers this
  // walk did not give and the temporaries it does not rename. Only then: a file someone else
  // puts here meanwhile is none of the update's business.
  void sweep() {
    std::unordered_set<std::string> waiting;
    for (const Placement& placement : placements_)
      if (placement.state() == Placement::State::placed) waiting.insert(placement.at());
    const fs::Listing listing = output_->list("*");
    for (const fs::Listing::Entry& entry : listing.entries) {
      const std::string name = listing.name(entry);
      if (entry.folder) continue;
      if (is_temporary(name)
              ? waiting.count(name) == 0
              : table::has_copy_form(name) && foreign_.count(name) == 0 && given_.count(name) == 0)
        static_cast<void>(output_->remove(name));
    }
  }
};

}  // namespace

int update(char** argv, const driver::RunOptions* given) {
  Update hooks;
  // The workers of corvanex's own run, unless told.
  driver::RunOptions options =
      given != nullptr ? *given : driver::RunOptions{copy::default_copy_workers()};
  options.hooks = &hooks;
  const driver::Arguments arguments{argv[3], argv[4], argv[5], argv[2]};
  return driver::run_and_report(arguments, options);
}

}  // namespace table_tool
