// update: the output folder and the table made what a fresh gather into an empty folder would
// make, reusing each copy whose source is unchanged (same size, modification time and bits),
// moved to its new number where that changed. The protocol, all of it here:
//
// 1. Lock and read. The run locks the output folder and the table's name (a second update or
//    run of the table is refused before anything changes). The table in place and the journal
//    of a stopped update, if any, tell where each source's copy may be: the table by name, the
//    journal by name and identity. Old lines whose sources exist but which the mask no longer
//    takes are refused unless told to drop them, and so is an output folder whose files at the
//    table's names are none of them a copy of its source. The journal is written (this update's
//    token added) before any file is made. A stop before then changes nothing.
// 2. Walk and copy. The pool's workers check each known copy against its source; a new or
//    changed file is copied to a temporary of this update's, made only at a free name. Nothing
//    the table names is touched: a stop here leaves the table as it was (the copies made are
//    written to the journal, for the next update to take).
// 3. Renumber. Where a source the table or the journal names was not reached by the walk (a
//    folder that could not be listed) or could not be copied again while its old copy is there,
//    nothing moves or goes: the table stays as it was, the copies made wait in the journal.
//    Else the journal is written with every place each copy will pass through, by identity. The
//    table of every copy at its number is written and flushed beside its name, so that its
//    commit needs no room. Where a copy will take a number the table in place names, an
//    intermediate table is committed first, without the lines of those numbers. Then each copy
//    is renamed once, never over anything but an old copy that goes (one the table or the
//    journal names, checked by identity), which it replaces in that one rename: a chain from its
//    free end, a cycle through one temporary; an old copy of a file copied again is replaced
//    only once that file's new copy is at its number. A cycle cut short (a copy in it that
//    cannot move, the end of a stop's grace) never leaves a copy aside: it takes the number the
//    cycle's last move left free.
// 4. Commit. The table is each line's copy where it is now: at its number, or still at the old
//    number where a stop or a copy that could not be moved left it (for a file copied again,
//    its old copy, where that holds the new one's bytes). Only then are the old copies no file
//    reuses removed, but for those of a file whose new copy is not at its number: they wait,
//    named by the journal, as that copy does. The journal goes only when every line is at its
//    number.
// At every moment each line of the table in place names its own copy or a missing file. After a
// stop of any kind the journal and the table in place let the same update finish.
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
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

using Kind = driver::Refusal::Kind;

std::string number_of(const std::string& new_name) {
  return new_name.substr(0, new_name.find('.'));
}

std::string last_component(const std::string& relative_path) {
  const std::size_t cut = relative_path.rfind('\\');
  return cut == std::string::npos ? relative_path : relative_path.substr(cut + 1);
}

class Update final : public driver::RunHooks {
 public:
  explicit Update(const UpdateOptions& options) : options_(options) {}

  driver::Refusal before_walk(const driver::Arguments& arguments, const fs::Folder& input,
                              const fs::Folder& output, const fs::OutputFile& table) override {
    output_ = &output;
    input_ = &input;
    table_shown_ = fs::host_path(arguments.table_file_name);
    output_shown_ = fs::host_path(arguments.output_dir);
    fs::Result<fs::Folder> holder = table.folder().open_path(".");
    if (!holder.ok())
      return {Kind::table,
              "cannot write table file " + shown(table_shown_) + ": " + holder.status().reason};
    holder_ = std::move(*holder);
    table_name_ = table.name();
    journal_name_ = journal_name(table_name_);
    // Shown beside the table as the user typed its path.
    const bool typed = table_shown_.size() >= table_name_.size() &&
                       table_shown_.compare(table_shown_.size() - table_name_.size(),
                                            table_name_.size(), table_name_) == 0;
    journal_shown_ =
        typed ? table_shown_.substr(0, table_shown_.size() - table_name_.size()) + journal_name_
              : holder_.display(journal_name_);
    // A fresh run would not meet the journal: this one must not gather it.
    if (fs::wildcard_match(arguments.mask, journal_name_.c_str()) &&
        holder_.is_within(input.id()) && !holder_.is_within(output.id()))
      return {Kind::update,
              "the update journal " + shown(journal_shown_) +
                  " would be one of the files this run gathers; name a table file outside the "
                  "input directory, or use a mask that does not take names starting with a dot"};
    std::vector<table::TableEntry> entries;
    driver::Refusal refusal = read_table(entries);
    Journal found;
    if (!refusal.refused() && !fs::interrupted()) refusal = read_journal_file(found);
    follow_output(found, output.id());
    if (!refusal.refused() && !table_found_ && found.tokens.empty() && !fs::interrupted())
      refusal = unnamed_copies_refusal(output, output_shown_);
    if (!refusal.refused() && !options_.drop_unmatched && !fs::interrupted()) {
      const std::vector<table::TableEntry> all = claimed(entries, found);
      refusal = unmatched_refusal(table_shown_, arguments.mask, input,
                                  fs::host_path(arguments.input_dir), all);
      if (!refusal.refused() && !fs::interrupted())
        refusal = foreign_output_refusal(input, output, entries, found);
    }
    if (refusal.refused()) return refusal;
    // A stop while the table and the journal were read and their sources looked at: nothing
    // was written, and the walk that follows takes no file.
    if (fs::interrupted()) {
      stopped_before_walk_ = true;
      return {};
    }
    for (const table::TableEntry& entry : entries) {
      by_path_[entry.relative_path].push_back({entry.new_name, std::nullopt});
      table_named_.insert(entry.new_name);
      table_lines_.emplace_back(entry.relative_path, entry.new_name);
    }
    for (const JournalEntry& entry : found.entries)
      by_path_[entry.relative_path].push_back({entry.place, entry.id});
    old_tokens_ = found.tokens;
    old_entries_ = found.entries.size();
    token_ = new_token();
    journal_ = std::move(found);
    journal_.output = output.id();
    journal_.tokens.push_back(token_);
    // On the disk before this update's first temporary: a stop finds its token there.
    std::string failure = write_journal();
    if (failure.empty()) return {};
    return {Kind::update, std::move(failure)};
  }

  copy::Reuse* reuse(const char* relative_path, const std::string& new_name) override {
    std::vector<Known> known;
    const auto found = by_path_.find(relative_path);
    if (found != by_path_.end())
      for (Known& candidate : found->second)
        if (taken_.insert(key_of(candidate)).second) known.push_back(std::move(candidate));
    placements_.emplace_back(*output_, relative_path, std::move(known), new_name,
                             temporary_name(token_, number_of(new_name), false));
    return &placements_.back();
  }

  Committed commit(bool interrupted) override {
    // Each copy this update made, wherever it ends up: at its number or waiting for the next.
    for (const Placement& placement : placements_)
      if (placement.state() == Placement::State::copied) ++counts_.copied;
    if (interrupted) return keep_what_was_made();
    const std::string unreached = unreached_source();
    if (!unreached.empty()) {
      driver::report_error(unreached);
      return keep_what_was_made();
    }
    const std::vector<Doomed> doomed = plan_removals();
    Schedule schedule = plan_moves(doomed);
    // The journal and the table of the copies that stay are each on the disk before anything
    // moves (each is flushed as it is committed); the copies themselves are flushed once, before
    // the table that names them at their numbers. A copy the journal names that a power cut
    // left short is told by its size and time, which the system writes after its bytes.
    std::string failure =
        schedule.steps.empty() && doomed.empty() ? std::string() : write_journal(schedule, doomed);
    // The table of every copy at its number takes its room before the table in place changes:
    // a disk that fills meanwhile cannot keep it from its name.
    if (failure.empty()) failure = prepare_final_table();
    bool intermediate = false;
    if (failure.empty() && schedule.over_table_lines) {
      failure = write_intermediate_table();
      intermediate = failure.empty();
    }
    // The journal and the tables on the disk, their names too, before the first move: the
    // table's folder may be on another disk than the copies.
    if (failure.empty()) {
      const fs::Status flushed = holder_.flush_file_system();
      if (!flushed.ok())
        failure =
            "cannot flush the folder of table file " + shown(table_shown_) + ": " + flushed.reason;
    }
    if (!failure.empty()) {
      final_.reset();
      tell_unmoved();
      driver::report_error(failure + "; nothing was moved, and the table file " +
                           shown(table_shown_) +
                           (intermediate ? " names the copies that stay, the update journal " +
                                               shown(journal_shown_) + " the others"
                                         : " is as it was"));
      return {false, placed_count()};
    }
    move(schedule);
    return commit_final(schedule, doomed);
  }

  std::vector<driver::Count> counts() const override {
    return driver::update_counts({counts_.copied, counts_.moved, counts_.kept, counts_.removed,
                                  options_.engine != nullptr ? options_.engine->bytes : 0});
  }

  driver::CopyCounts* engine() const { return options_.engine; }

 private:
  using TableLines = std::vector<std::pair<std::string, std::string>>;
  struct Step {
    Placement* placement;
    std::string from;
    std::string to;
    bool parks = false;   // a cycle's first step: its copy waits aside while the others move
    bool closes = false;  // a cycle's last step: the copy aside takes its number
  };
  struct Schedule {
    std::vector<Step> steps;
    bool over_table_lines = false;  // some step ends at a number the table in place names
    std::unordered_set<std::string> targets;
    // The old copies of each moving copy's source that go (the copy of a changed file, made
    // again): a move onto one of them comes after that copy is at its number.
    std::unordered_map<const Placement*, std::vector<std::string>> old_copies;
  };
  // A file that goes: where, its identity when known, and the source it was a copy of (none
  // for a temporary of a stopped update, which its token names as the update's own).
  struct Doomed {
    std::string name;
    std::optional<fs::FileId> id;
    std::string relative_path;
  };

  UpdateOptions options_;
  const fs::Folder* output_ = nullptr;
  const fs::Folder* input_ = nullptr;
  fs::Folder holder_;  // the table's folder
  std::string table_name_, table_shown_, journal_name_, journal_shown_;
  std::string output_shown_;  // the output folder as typed, as messages name it
  std::string token_;
  std::vector<std::string> old_tokens_;
  Journal journal_;
  TableLines table_lines_;  // the table in place's
  std::unordered_set<std::string> table_named_;
  std::unordered_map<std::string, std::vector<Known>> by_path_;
  std::unordered_set<std::string> taken_;  // known copies given to a file of this walk
  std::size_t old_entries_ = 0;            // the journal's entries as it was found
  bool stopped_before_walk_ = false;       // nothing of this update's was written
  bool table_found_ = false;               // a table file is in place

  // A known copy: its name, and its identity where the journal gives it (the table's lines name
  // a copy by its name alone; an identity tells which of two claims on one name holds).
  static std::string key_of(const Known& known) {
    return known.id ? known.name + "\t" + std::to_string(known.id->volume) + ":" +
                          std::to_string(known.id->index)
                    : known.name;
  }
  std::deque<Placement> placements_;  // where workers reach them: never moved
  std::optional<std::chrono::steady_clock::time_point> interrupted_at_;
  std::unordered_map<const Placement*, std::string> moved_to_;  // where renames put them
  std::unordered_set<std::string> left_;  // files planned to go that are still there
  std::unordered_map<std::string, fs::FileId> doomed_at_;  // the names of the old copies that go
  std::unordered_set<std::string> replaced_;  // those a move put a copy in the place of
  std::unique_ptr<fs::OutputFile> final_;     // the table of every copy at its number, on the disk
  TableLines planned_;                        // its lines
  struct {
    std::uint64_t copied = 0, moved = 0, kept = 0, removed = 0;
  } counts_;
  TableLines removed_;  // the copies removed, each with its source, for the records

  static std::string shown(const std::string& path) { return driver::printable(path.c_str()); }

  // The sources whose copies the table or the journal names, each once: after a stop the
  // journal may know copies that the table in place no longer names.
  static std::vector<table::TableEntry> claimed(const std::vector<table::TableEntry>& entries,
                                                const Journal& journal) {
    std::vector<table::TableEntry> all = entries;
    std::unordered_set<std::string> paths;
    for (const table::TableEntry& entry : entries) paths.insert(entry.relative_path);
    for (const JournalEntry& entry : journal.entries)
      if (paths.insert(entry.relative_path).second)
        all.push_back({entry.relative_path, entry.place});
    return all;
  }

  // True where the two files' first bytes are the same: a copy whose times were not kept (a
  // folder copied without them) is still its source's.
  static bool same_start(const fs::Folder& one, const std::string& one_name, const fs::Folder& two,
                         const std::string& two_name) {
    constexpr std::size_t size = 4096;
    char first[size], second[size];
    std::size_t got_first = 0, got_second = 0;
    fs::InputFile a, b;
    return a.open(one, one_name).ok() && b.open(two, two_name).ok() &&
           a.read(first, size, got_first).ok() && b.read(second, size, got_second).ok() &&
           got_first == got_second && std::memcmp(first, second, got_first) == 0;
  }

  // An output folder with files at the table's names none of which is the copy of its source:
  // most likely not the folder the table was written for, whose files would be removed or
  // replaced as if they were copies.
  driver::Refusal foreign_output_refusal(const fs::Folder& input, const fs::Folder& output,
                                         const std::vector<table::TableEntry>& lines,
                                         const Journal& journal) const {
    std::vector<table::TableEntry> entries = lines;  // every place a copy may be
    for (const JournalEntry& entry : journal.entries)
      entries.push_back({entry.relative_path, entry.place});
    std::unordered_set<std::string> named;
    for (const table::TableEntry& entry : entries) {
      if (fs::interrupted()) return {};  // told by the caller
      const fs::FileStamp copy = output.stamp(entry.new_name, fs::Links::refuse).value_or({});
      if (copy.type != fs::FileType::regular) continue;
      named.insert(entry.new_name);
      const std::string source_name = fs::host_path(entry.relative_path.c_str());
      const fs::FileStamp source = input.stamp(source_name, fs::Links::follow).value_or({});
      if (source.type == fs::FileType::regular && copy.size == source.size &&
          (copy == source || same_start(output, entry.new_name, input, source_name)))
        return {};
    }
    if (named.empty()) return {};
    return {Kind::update,
            "none of the " + std::to_string(named.size()) + " files at the names that table file " +
                shown(table_shown_) + " gives in output directory " + shown(output_shown_) +
                " is a copy of its source; nothing was changed: name the output directory the "
                "table was written for, or, if every file changed, run update --drop-unmatched"};
  }

  driver::Refusal read_table(std::vector<table::TableEntry>& entries) {
    const fs::Result<fs::FileStamp> stamp = holder_.stamp(table_name_, fs::Links::follow);
    fs::Status status = stamp.status();
    if (status.ok() && stamp->type == fs::FileType::missing) return {};
    table_found_ = true;
    std::string bytes;
    fs::InputFile file;
    if (status.ok()) status = file.open(holder_, table_name_);
    if (status.ok()) status = file.read_all(bytes);
    if (!status.ok())
      return {Kind::table, "cannot read table file " + shown(table_shown_) + ": " + status.reason};
    table::TableRefusal refusal;
    if (table::read_table(bytes, entries, refusal))
      return repeated_lines(entries, shown(table_shown_));
    return {Kind::table, "line " + std::to_string(refusal.line) + " of table file " +
                             shown(table_shown_) + ": " +
                             driver::shortened(driver::escaped(refusal.reason))};
  }

  // The journal's name holds the tool's own file or nothing: anything else there is left alone.
  driver::Refusal read_journal_file(Journal& journal) {
    const fs::Result<fs::FileStamp> stamp = holder_.stamp(journal_name_, fs::Links::refuse);
    fs::Status status = stamp.status();
    if (status.ok() && stamp->type == fs::FileType::missing) return {};
    const std::string left = "; it is left as it is: move it away to update";
    if (status.ok() && stamp->type != fs::FileType::regular)
      return {Kind::update, "the update journal's name " + shown(journal_shown_) +
                                " is taken by a link or a folder, not a journal" + left};
    std::string bytes;
    fs::InputFile file;
    if (status.ok()) status = file.open(holder_, journal_name_);
    if (status.ok()) status = file.read_all(bytes);
    if (!status.ok())
      return {Kind::update,
              "cannot read update journal " + shown(journal_shown_) + ": " + status.reason};
    if (read_journal(bytes, journal)) return {};
    return {Kind::update, "the file at the update journal's name " + shown(journal_shown_) +
                              " is not one that an update wrote" + left};
  }

  std::string write_journal() {
    fs::OutputFile file;
    const std::string bytes = journal_bytes(journal_);
    // Its own file at its own name: a link put there meanwhile is not written through.
    fs::Status status = file.open(holder_, journal_name_, fs::Links::refuse);
    if (status.ok()) status = file.write(bytes.data(), bytes.size());
    if (status.ok()) status = file.commit();
    if (!status.ok())
      return "cannot write update journal " + shown(journal_shown_) + ": " + status.reason;
    return {};
  }

  // Every place a copy of this walk will pass through, and each old copy that goes with its
  // identity, so that a stop anywhere finds them.
  // What was found before is all in here again, once, where it is still true: the journal
  // does not grow across stops.
  std::string write_journal(const Schedule& schedule, const std::vector<Doomed>& doomed) {
    journal_.entries.clear();
    std::unordered_set<const Placement*> moving;
    for (const Step& step : schedule.steps) moving.insert(step.placement);
    for (const Placement& placement : placements_)
      if (placement.state() != Placement::State::none && moving.count(&placement) == 0)
        journal_.entries.push_back({placement.relative_path(), placement.at(), placement.id()});
    const Placement* last = nullptr;
    for (const Step& step : schedule.steps) {
      if (step.placement == nullptr) continue;  // never: every step is a placement's
      if (step.placement != last)
        journal_.entries.push_back(
            {step.placement->relative_path(), step.placement->at(), step.placement->id()});
      last = step.placement;
      journal_.entries.push_back({step.placement->relative_path(), step.to, step.placement->id()});
    }
    for (const Doomed& file : doomed)
      if (!file.relative_path.empty() && file.id)
        journal_.entries.push_back({file.relative_path, file.name, *file.id});
    return write_journal();
  }

  // Stopped before anything moved: the table stays as it was, and the copies this update made
  // wait under their temporaries, in the journal, for the next update to take.
  Committed keep_what_was_made() {
    if (stopped_before_walk_) return {false, 0};  // the journal is as it was found
    for (const Placement& placement : placements_)
      if (placement.state() == Placement::State::copied) {
        journal_.entries.push_back({placement.relative_path(), placement.at(), placement.id()});
      } else if (placement.state() == Placement::State::reused &&
                 placement.at() == placement.new_name()) {
        ++counts_.kept;  // stays at its number, as everything does
      }
    tell_unmoved();
    std::string failure = write_journal();
    if (!failure.empty()) driver::report_error(failure);
    return {false, 0};
  }

  // Where nothing moved, each file's copy is where it was found or made.
  void tell_unmoved() const {
    for (const Placement& placement : placements_) {
      if (placement.state() == Placement::State::none) continue;
      const std::string& at = placement.at();
      if (placement.state() == Placement::State::copied)
        print_update_record("wait", placement.relative_path(), "", placement.new_name());
      else
        print_update_record(at == placement.new_name() ? "keep" : "stay", placement.relative_path(),
                            at, placement.new_name());
    }
  }

  // A source whose copy the table or the journal names that this walk did not reach or could
  // not copy again while its old copy is there: nothing then moves or goes, until an update
  // reaches them all.
  std::string unreached_source() const {
    Reach reach;
    for (const auto& [path, name] : table_lines_) reach.known.push_back(path);
    for (const JournalEntry& entry : journal_.entries) reach.known.push_back(entry.relative_path);
    for (const Placement& placement : placements_) {
      reach.walked.insert(placement.relative_path());
      if (placement.state() != Placement::State::none) continue;
      for (const Known& known : placement.known()) {
        const fs::FileStamp copy = output_->stamp(known.name, fs::Links::refuse).value_or({});
        if (copy.type == fs::FileType::regular && (!known.id || *known.id == copy.id)) {
          reach.not_made.push_back(placement.relative_path());
          break;
        }
      }
    }
    const std::string unreached =
        unreached_refusal(table_shown_, *input_, options_.drop_unmatched, reach);
    if (unreached.empty()) return {};
    return unreached + "; nothing was moved or removed, and the table file is as it was";
  }

  int placed_count() const {
    int count = 0;
    for (const Placement& placement : placements_)
      count += placement.state() != Placement::State::none ? 1 : 0;
    return count;
  }

  // The copies that move, where each is now, and which move leaves each name.
  struct MoveGraph {
    std::vector<Placement*> moves;
    std::vector<std::string> from;
    std::unordered_map<std::string, std::size_t> waiting;  // a name -> the move that leaves it
    std::unordered_set<std::string> old_copy;  // the old copies that wait for their replacement
  };

  // The renames, in an order where each ends at a free name, or at an old copy that goes once
  // the copy that replaces it for its own source is at its number.
  Schedule plan_moves(const std::vector<Doomed>& doomed) {
    Schedule schedule;
    MoveGraph graph;
    for (Placement& placement : placements_) {
      if (placement.state() == Placement::State::none) continue;
      if (placement.state() == Placement::State::reused && placement.at() == placement.new_name())
        ++counts_.kept;
      else
        graph.moves.push_back(&placement);
    }
    for (std::size_t i = 0; i < graph.moves.size(); ++i) {
      graph.from.push_back(graph.moves[i]->at());
      graph.waiting[graph.from[i]] = i;
    }
    wait_for_old_copies(graph, doomed, schedule);
    order_moves(graph, schedule);
    mark_closing(schedule);
    for (const Step& planned : schedule.steps) {
      schedule.targets.insert(planned.to);
      if (table_named_.count(planned.to) != 0) schedule.over_table_lines = true;
    }
    return schedule;
  }

  // An old copy that goes waits for its source's copy to reach its number: a move onto it
  // before then would leave that source with no copy where the move fails.
  void wait_for_old_copies(MoveGraph& graph, const std::vector<Doomed>& doomed,
                           Schedule& schedule) {
    std::unordered_map<std::string, std::size_t> move_of;  // a relative path -> its move
    for (std::size_t i = 0; i < graph.moves.size(); ++i)
      move_of[graph.moves[i]->relative_path()] = i;
    for (const Doomed& file : doomed) {
      if (!file.id) continue;
      doomed_at_[file.name] = *file.id;
      const auto mover = move_of.find(file.relative_path);
      if (mover == move_of.end() || !graph.waiting.emplace(file.name, mover->second).second)
        continue;
      graph.old_copy.insert(file.name);
      schedule.old_copies[graph.moves[mover->second]].push_back(file.name);
    }
  }

  static void step(MoveGraph& graph, Schedule& schedule, std::size_t i, const std::string& to) {
    schedule.steps.push_back({graph.moves[i], graph.from[i], to});
    graph.waiting.erase(graph.from[i]);
    const auto old = schedule.old_copies.find(graph.moves[i]);
    if (old != schedule.old_copies.end())
      for (const std::string& name : old->second) graph.waiting.erase(name);
    graph.from[i] = to;
  }

  // Each chain followed from its start to a free name, then moved from its end back.
  void order_moves(MoveGraph& graph, Schedule& schedule) {
    enum class Mark { ahead, on_the_way, done };
    std::vector<Mark> marks(graph.moves.size(), Mark::ahead);
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < graph.moves.size(); ++i) {
      if (marks[i] != Mark::ahead) continue;
      chain.assign(1, i);
      marks[i] = Mark::on_the_way;
      for (;;) {
        const auto next = graph.waiting.find(graph.moves[chain.back()]->new_name());
        if (next == graph.waiting.end()) break;
        const std::size_t j = next->second;
        // Round to the old copy of the chain's start: the last move replaces it first.
        if (marks[j] == Mark::on_the_way && graph.old_copy.count(next->first) != 0) break;
        if (marks[j] == Mark::on_the_way) {
          // A cycle, back to the chain's start: it waits aside while the others move.
          const std::string aside =
              temporary_name(token_, number_of(graph.moves[j]->new_name()), true);
          step(graph, schedule, j, aside);
          schedule.steps.back().parks = true;
          graph.waiting[aside] = j;
          break;
        }
        marks[j] = Mark::on_the_way;
        chain.push_back(j);
      }
      for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
        step(graph, schedule, *k, graph.moves[*k]->new_name());
        marks[*k] = Mark::done;
      }
    }
  }

  static std::string table_bytes(const TableLines& lines) {
    std::string bytes;
    for (const auto& [path, name] : lines)
      bytes += table::table_line(path, name) + std::string(table::line_end);
    return bytes;
  }

  // A cycle's last step is the next one of the copy its first put aside.
  static void mark_closing(Schedule& schedule) {
    const Placement* aside = nullptr;
    for (Step& step : schedule.steps) {
      if (step.parks) {
        aside = step.placement;
      } else if (step.placement == aside) {
        step.closes = true;
        aside = nullptr;
      }
    }
  }

  std::string write_table(const TableLines& lines) {
    fs::OutputFile file;
    fs::Status status = file.open(holder_, table_name_);
    const std::string bytes = table_bytes(lines);
    if (status.ok()) status = file.write(bytes.data(), bytes.size());
    if (status.ok()) status = file.commit();
    if (!status.ok())
      return "cannot write table file " + shown(table_shown_) + ": " + status.reason;
    return {};
  }

  // The table as it is once every copy is at its number, on the disk beside its name.
  std::string prepare_final_table() {
    for (const Placement& placement : placements_)
      if (placement.state() != Placement::State::none)
        planned_.emplace_back(placement.relative_path(), placement.new_name());
    final_ = std::make_unique<fs::OutputFile>();
    fs::Status status = final_->open(holder_, table_name_);
    const std::string bytes = table_bytes(planned_);
    if (status.ok()) status = final_->write(bytes.data(), bytes.size());
    if (status.ok()) status = final_->write_out();
    if (!status.ok())
      return "cannot write table file " + shown(table_shown_) + ": " + status.reason;
    return {};
  }

  // The lines of the copies that stay at their numbers: true now, and nothing will replace
  // them.
  std::string write_intermediate_table() {
    TableLines lines;
    for (const Placement& placement : placements_)
      if (placement.state() == Placement::State::reused && placement.at() == placement.new_name())
        lines.emplace_back(placement.relative_path(), placement.new_name());
    std::string failure = write_table(lines);
    if (failure.empty() && final_ != nullptr) {
      const fs::FileStamp stamp =
          final_->folder().stamp(final_->name(), fs::Links::refuse).value_or({});
      if (stamp.type == fs::FileType::regular) final_->replaces_now(stamp.id);
    }
    return failure;
  }

  // What no file of this walk reuses, of what the table in place names, what the journal names
  // with the same identity, and the temporaries of stopped updates.
  std::vector<Doomed> plan_removals() const {
    std::unordered_set<std::string> seen;
    for (const Placement& placement : placements_)
      if (placement.state() != Placement::State::none) seen.insert(placement.at());
    std::vector<Doomed> doomed;
    const auto identity = [&](const std::string& name, fs::FileId& id) {
      const fs::FileStamp stamp = output_->stamp(name, fs::Links::refuse).value_or({});
      if (stamp.type != fs::FileType::regular) return false;
      id = stamp.id;
      return true;
    };
    for (const auto& [path, name] : table_lines_) {
      fs::FileId id;
      if (seen.count(name) == 0 && identity(name, id)) doomed.push_back({name, id, path});
      seen.insert(name);
    }
    for (std::size_t i = 0; i < old_entries_; ++i) {
      const JournalEntry& entry = journal_.entries[i];
      fs::FileId id;
      if (seen.count(entry.place) == 0 && identity(entry.place, id) && id == entry.id) {
        doomed.push_back({entry.place, id, entry.relative_path});
        seen.insert(entry.place);
      }
    }
    if (old_tokens_.empty()) return doomed;
    const fs::Listing listing = output_->list(".cvxt-*");
    for (const fs::Listing::Entry& entry : listing.entries) {
      const std::string name = listing.name(entry);
      if (entry.folder || seen.count(name) != 0) continue;
      for (const std::string& token : old_tokens_)
        if (is_temporary_of(name, token)) {
          doomed.push_back({name, std::nullopt, ""});
          break;
        }
    }
    return doomed;
  }

  // Once the table that no longer names them is committed. Each removed only while it is the
  // file planned: a file put at its name meanwhile stays. Those a move replaced are gone
  // already; those of a source whose new copy is not at its number stay for the next update,
  // which the journal names them to. Interrupted, the rest wait: no line needs them gone, and
  // the journal names each for the next update.
  // `removing` false (no table committed): the replaced ones are counted, nothing is removed.
  void remove_unused(const std::vector<Doomed>& doomed,
                     const std::unordered_set<std::string>& unplaced, bool removing) {
    for (const Doomed& file : doomed) {
      if (replaced_.count(file.name) != 0) {
        ++counts_.removed;
        removed_.emplace_back(file.relative_path, file.name);
        continue;
      }
      if (!removing || (!file.relative_path.empty() && unplaced.count(file.relative_path) != 0))
        continue;
      if (fs::interrupted()) {
        left_.insert(file.name);
        continue;
      }
      if (file.id) {
        const fs::FileStamp stamp = output_->stamp(file.name, fs::Links::refuse).value_or({});
        if (stamp.type != fs::FileType::regular || stamp.id != *file.id) continue;
      }
      const fs::Status removed = output_->remove(file.name);
      if (removed.ok()) {
        if (file.relative_path.empty()) continue;
        ++counts_.removed;
        removed_.emplace_back(file.relative_path, file.name);
        continue;
      }
      left_.insert(file.name);
      driver::report_error("cannot remove copy " + shown(fs::host_join(output_shown_, file.name)) +
                           ": " + removed.reason + "; it stays, and the next update removes it");
    }
  }

  // After an interruption the renames go on for a while: each is quick, and a copy moved is one
  // the table names at its number. Then they give way, the rest named where they are.
  bool give_way() {
    if (!fs::interrupted()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!interrupted_at_) interrupted_at_ = now;
    return now - *interrupted_at_ > std::chrono::milliseconds(500);
  }

  void move(const Schedule& schedule) {
    std::unordered_set<std::string> stuck;  // names a copy that could not move still holds
    std::unordered_set<const Placement*> failed;
    const Step* parked = nullptr;  // the step that put a cycle's copy aside, until it closes
    bool skipping = false;         // the rest of a cycle that ended early
    for (const Step& step : schedule.steps) {
      if (skipping) {
        skipping = !step.closes;
        continue;
      }
      if (ends_here(step, parked)) return;
      if (failed.count(step.placement) != 0) continue;
      bool behind = false;
      const fs::Status status = take(step, stuck, behind);
      if (status.ok()) {
        moved_to_[step.placement] = step.to;
        if (step.parks) parked = &step;
        if (step.closes) parked = nullptr;
        continue;
      }
      stuck.insert(step.from);
      // Its source's old copies stay until it is in place: no move replaces them.
      const auto old = schedule.old_copies.find(step.placement);
      if (old != schedule.old_copies.end()) stuck.insert(old->second.begin(), old->second.end());
      failed.insert(step.placement);
      if (!behind) report_stuck(step, status);
      // A cycle that cannot go round: the copy aside takes the name left free.
      if (parked != nullptr && !step.closes) settle(*parked, step.to);
      skipping = (parked != nullptr || step.parks) && !step.closes;
      parked = nullptr;
    }
  }

  // After a stop's grace the moves end here, but never with a copy aside: it takes the name the
  // cycle's last move left, unless this step is the one that closes the cycle.
  bool ends_here(const Step& step, const Step* parked) {
    if (!give_way() || (parked != nullptr && step.closes)) return false;
    if (parked != nullptr) settle(*parked, step.to);
    return true;
  }

  // Behind a copy that could not move, a copy stays where it is too (`behind`), untold: what
  // holds it was told. An old copy that goes is replaced in one rename, while it is the file
  // planned, so that it is gone only once a copy is at its name; anything else there stays.
  fs::Status take(const Step& step, const std::unordered_set<std::string>& stuck, bool& behind) {
    behind = stuck.count(step.to) != 0;
    if (behind) return fs::Status::failure(fs::ErrorKind::exists, "a copy that stays is there");
    const auto old = doomed_at_.find(step.to);
    if (old != doomed_at_.end() && replaced_.count(step.to) == 0) {
      const fs::FileStamp there = output_->stamp(step.to, fs::Links::refuse).value_or({});
      if (there.type == fs::FileType::regular && there.id == old->second) {
        fs::Status status = output_->rename(step.from, step.to);
        if (status.ok()) replaced_.insert(step.to);
        return status;
      }
    }
    return output_->rename_new(step.from, step.to);
  }

  void report_stuck(const Step& step, const fs::Status& status) const {
    driver::report_error(
        "cannot move copy " + shown(fs::host_join(output_shown_, step.from)) + " to " + step.to +
        ": " + status.reason +
        (status.kind == fs::ErrorKind::exists ? " (a file this update did not make is there)"
                                              : "") +
        (table::has_copy_form(step.from) ? "; the table names it where it is"
         : status.kind == fs::ErrorKind::exists
             ? "; move that file away, and the next update puts the copy of " +
                   driver::printable(step.placement->relative_path().c_str()) + " there"
             : std::string("; it waits there for the next update")));
  }

  // The copy a cycle put aside, to `free`: a number the table then names it at.
  void settle(const Step& parked, const std::string& free) {
    const fs::Status status = output_->rename_new(parked.to, free);
    if (status.ok())
      moved_to_[parked.placement] = free;
    else
      report_stuck({parked.placement, parked.to, free}, status);
  }

  // The table prepared where every copy got to its number, which needs no more room; else
  // one of where they are, in the room the prepared one leaves.
  std::string commit_table(const TableLines& lines) {
    std::unique_ptr<fs::OutputFile> prepared = std::move(final_);
    if (prepared == nullptr || lines != planned_) {
      prepared.reset();
      return write_table(lines);
    }
    const fs::Status status = prepared->commit();
    if (!status.ok())
      return "cannot write table file " + shown(table_shown_) + ": " + status.reason;
    return {};
  }

  // The old copy of a file copied again that is still there, unreplaced, with the bytes of the
  // new copy at `at`: a true copy the table goes on naming while the new one waits.
  std::string true_old_copy(const Schedule& schedule, const Placement& placement,
                            const std::string& at) const {
    const auto old = schedule.old_copies.find(&placement);
    if (old == schedule.old_copies.end()) return {};
    for (const std::string& name : old->second) {
      const fs::FileStamp there = output_->stamp(name, fs::Links::refuse).value_or({});
      if (replaced_.count(name) == 0 && there.type == fs::FileType::regular &&
          there.id == doomed_at_.at(name) && same_bytes(*output_, name, at))
        return name;
    }
    return {};
  }

  // True where the two files in `folder` hold the same bytes.
  static bool same_bytes(const fs::Folder& folder, const std::string& one, const std::string& two) {
    constexpr std::size_t size = 1 << 16;
    const std::unique_ptr<char[]> first(new char[size]), second(new char[size]);
    fs::InputFile a, b;
    if (!a.open(folder, one).ok() || !b.open(folder, two).ok() || a.size() != b.size())
      return false;
    for (;;) {
      std::size_t got_first = 0, got_second = 0;
      if (!a.read(first.get(), size, got_first).ok() ||
          !b.read(second.get(), size, got_second).ok() || got_first != got_second ||
          std::memcmp(first.get(), second.get(), got_first) != 0)
        return false;
      if (got_first == 0) return true;
    }
  }

  // Where a copy of the walk ended up: its line (where it is at a number), its count and its
  // record.
  void account_for(const Schedule& schedule, const Placement& placement, TableLines& lines,
                   int& not_placed, int& waiting) {
    const auto moved = moved_to_.find(&placement);
    std::string at = moved != moved_to_.end() ? moved->second : placement.at();
    const bool copied = placement.state() == Placement::State::copied;
    const char* action = "keep";
    const std::string old = copied && at != placement.new_name() && !table::has_copy_form(at)
                                ? true_old_copy(schedule, placement, at)
                                : std::string();
    if (!old.empty()) {
      // Named where it is; the new copy waits, named by the journal, where it is at its number.
      lines.emplace_back(placement.relative_path(), old);
      ++not_placed;
      if (old == placement.new_name()) ++waiting;
      action = "stay";
      at = old;
    } else if (at == placement.new_name()) {
      if (moved != moved_to_.end()) {
        if (!copied) ++counts_.moved;
        action = copied ? "copy" : "move";
      }
      lines.emplace_back(placement.relative_path(), at);
    } else if (table::has_copy_form(at)) {
      lines.emplace_back(placement.relative_path(), at);  // still at its old number
      ++not_placed;
      action = "stay";
    } else {
      ++not_placed;  // waits under a temporary, which the journal names
      ++waiting;
      action = "wait";
    }
    // The old name: where a moved copy was, where one that did not get its number is.
    const std::string& old_name = std::strcmp(action, "move") == 0 ? placement.at() : at;
    print_update_record(action, placement.relative_path(),
                        copied && std::strcmp(action, "stay") != 0 ? std::string() : old_name,
                        placement.new_name());
  }

  Committed commit_final(const Schedule& schedule, const std::vector<Doomed>& doomed) {
    TableLines lines;
    int not_placed = 0, waiting = 0;
    std::unordered_set<std::string> unplaced;  // the sources whose copies are not at their numbers
    for (const Placement& placement : placements_)
      if (placement.state() != Placement::State::none) {
        const int not_placed_before = not_placed;
        account_for(schedule, placement, lines, not_placed, waiting);
        if (not_placed != not_placed_before) unplaced.insert(placement.relative_path());
      }
    const fs::Status flushed = output_->flush_file_system();
    std::string failure = flushed.ok() ? commit_table(lines)
                                       : "cannot flush output directory " + shown(output_shown_) +
                                             ": " + flushed.reason;
    if (!failure.empty()) {
      driver::report_error(failure +
                           "; the table there names only copies that are still "
                           "theirs, and the update journal " +
                           shown(journal_shown_) + " where the others are");
      remove_unused(doomed, unplaced, false);
      return {false, not_placed};
    }
    remove_unused(doomed, unplaced, true);
    for (const auto& [path, name] : removed_) print_update_record("remove", path, name, "");
    if (!fs::interrupted()) report_not_placed(not_placed - waiting, waiting);
    // The journal names what is still to move or to go.
    if (not_placed == 0 && left_.empty()) drop_journal();
    return {true, not_placed, !left_.empty()};
  }

  void report_not_placed(int elsewhere, int waiting) const {
    if (elsewhere > 0)
      driver::report_error(
          std::to_string(elsewhere) +
          (elsewhere > 1 ? " copies are not at their numbers" : " copy is not at its number") +
          "; the table names each where it is, and the next update moves them");
    if (waiting > 0)
      driver::report_error(std::to_string(waiting) +
                           (waiting > 1 ? " new copies wait" : " new copy waits") +
                           " under a temporary name, which no line of the table names; the "
                           "update journal " +
                           shown(journal_shown_) + " keeps each for the next update");
  }

  void drop_journal() const {
    if (holder_.stamp(journal_name_, fs::Links::refuse).value_or({}).type == fs::FileType::regular)
      static_cast<void>(holder_.remove(journal_name_));
  }
};

}  // namespace

// Old lines whose sources are there but that this mask does not take: their copies would be
// removed as if the files had gone. And a table none of whose files is in this input folder:
// most likely gathered from another one, whose copies would all go.
driver::Refusal unmatched_refusal(const std::string& table_shown, const char* mask,
                                  const fs::Folder& input, const std::string& input_shown,
                                  const std::vector<table::TableEntry>& entries) {
  std::size_t count = 0, missing = 0;
  const table::TableEntry* first = nullptr;
  for (const table::TableEntry& entry : entries) {
    if (fs::interrupted()) return {};  // the caller ends as a stop ends
    const fs::FileStamp stamp =
        input.stamp(fs::host_path(entry.relative_path.c_str()), fs::Links::follow).value_or({});
    if (stamp.type == fs::FileType::missing) {
      ++missing;
      continue;
    }
    if (fs::wildcard_match(mask, last_component(entry.relative_path).c_str())) continue;
    if (first == nullptr) first = &entry;
    ++count;
  }
  const std::string unchanged =
      "; nothing was changed: to remove their copies, run update --drop-unmatched";
  if (!entries.empty() && missing == entries.size())
    return {Kind::update, "none of the " + std::to_string(missing) + " files that table file " +
                              driver::printable(table_shown.c_str()) +
                              " names is in input directory " +
                              driver::printable(input_shown.c_str()) + unchanged};
  if (count == 0) return {};
  return {Kind::update, std::to_string(count) + " line" + (count > 1 ? "s" : "") +
                            " of table file " + driver::printable(table_shown.c_str()) + " name" +
                            (count > 1 ? "" : "s") +
                            " files that are still there but that the mask does not take, the "
                            "first " +
                            driver::printable(first->relative_path.c_str()) + unchanged};
}

std::string unreached_refusal(const std::string& table_shown, const fs::Folder& input,
                              bool drop_unmatched, const Reach& reach) {
  const std::unordered_set<std::string> not_made(reach.not_made.begin(), reach.not_made.end());
  std::unordered_set<std::string> noted;
  std::string first, reason;
  // In the order of the table, then of the journal: the first noted is the first there.
  const auto note = [&](const std::string& path, const std::string& why) {
    if (noted.insert(path).second && first.empty()) first = path, reason = why;
  };
  for (const std::string& path : reach.known) {
    if (not_made.count(path) != 0) {
      note(path, "its new copy could not be made");
      continue;
    }
    if (reach.walked.count(path) != 0 || noted.count(path) != 0) continue;
    const fs::Result<fs::FileStamp> stamp =
        input.stamp(fs::host_path(path.c_str()), fs::Links::follow);
    const fs::Status& status = stamp.status();
    if (!status.ok() && status.kind != fs::ErrorKind::not_found)
      note(path, status.reason);
    else if (status.ok() && stamp->type != fs::FileType::missing && !drop_unmatched)
      note(path, "the walk did not reach it");
  }
  const std::size_t count = noted.size();
  if (count == 0) return {};
  return std::to_string(count) + " file" + (count > 1 ? "s" : "") + " whose copies table file " +
         driver::printable(table_shown.c_str()) + " names " + (count > 1 ? "are" : "is") +
         " still there but not copied by this update, the first " +
         driver::printable(first.c_str()) + " (" + reason + ")";
}

int update(const char* const* operands, const UpdateOptions& given) {
  UpdateOptions options = given;
  driver::CopyCounts counts;
  if (options.engine == nullptr) options.engine = &counts;
  Update hooks(options);
  driver::RunOptions run =
      options.run != nullptr ? *options.run : driver::RunOptions{copy::default_copy_workers()};
  run.hooks = &hooks;
  run.counts = options.engine;
  const driver::Arguments arguments{operands[1], operands[2], operands[3], operands[0]};
  return driver::run_and_report(arguments, run);
}

}  // namespace table_tool
