// restore: each copy back at its relative path below the tree folder, replacing what is there,
// each file written beside its place as a file of the tool's own and renamed over it when whole;
// what a restore killed before such a rename left in a folder is removed by the next one into it.
// The copies are made by the copy engine's workers, in parallel, while the lines are printed in
// the table's order; one flush of each file system written to comes before the summary.
// Nothing is written outside the tree folder: every folder on the way is opened from the one
// above it, and a link or a junction there is followed only where it stays inside the tree.
// Nothing is written over the copies being read: a tree that holds the copies' folder on a
// restored path is refused whole. No file is written twice: two lines that reach one file (by
// its identity) restore neither over the other.
#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "copy/copy_pool.h"
#include "driver/make_path.h"
#include "driver/progress.h"
#include "driver/report.h"
#include "table_tool/restore_folders.h"
#include "table_tool/restore_place.h"
#include "table_tool/tool.h"

namespace table_tool {
namespace {

// A restore reads the copy in the output folder and writes the restored file.
constexpr driver::CopyEnds restored_ends{"the copy", "the restored file"};

// Why a line was not restored.
enum class Outcome { copy_missing, unreadable, folder_refused, same_file, failed };

// The copies' folder as the pool holds its jobs' folders; it outlives the pool.
std::shared_ptr<const fs::Folder> unowned(const fs::Folder& folder) {
  return std::shared_ptr<const fs::Folder>(std::shared_ptr<void>(), &folder);
}

// The copy workers and the folders held for their copies, as the descriptors the process may
// still open allow: a copy holds its copy and the file it writes, and the folder it writes in;
// this thread the tree, the folders on the way to the deepest path and the copy it reads before
// a folder is made. Too few for even one worker: one, whose opens then wait for this thread's
// or fail with the system's reason.
struct Shares {
  copy::CopyWorkers workers;
  std::size_t folders = 1;
  unsigned readers = 0;
};

Shares share_descriptors(const std::vector<table::TableEntry>& entries, bool tree_open,
                         copy::CopyWorkers asked, unsigned read_ahead) {
  std::size_t deepest = 0;
  for (const table::TableEntry& entry : entries) {
    const std::string& path = entry.relative_path;
    deepest = std::max<std::size_t>(
        deepest, static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\') +
                                          std::count(path.begin(), path.end(), '/')));
  }
  const std::size_t limit = fs::descriptor_limit();
  constexpr std::size_t spare = 2;  // as a run keeps
  const std::size_t own = fs::descriptors_open() + (tree_open ? 0 : 1) + deepest + 1 + spare;
  const std::size_t room = limit > own ? limit - own : 0;
  constexpr std::size_t per_copy = 3;
  Shares shares;
  const std::size_t copies = std::max<std::size_t>(1, room / per_copy);
  const auto bounded = [copies](int wanted) {
    return static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, wanted)), copies));
  };
  shares.workers = {bounded(asked.first), bounded(asked.most),
                    bounded(std::max(asked.most, asked.waiting)), asked.clock};
  std::size_t rest = room - std::min(room, 2 * static_cast<std::size_t>(shares.workers.waiting));
  // Reading ahead only where there is plenty: each reader holds a file.
  if (rest >= 64) {
    shares.readers = read_ahead;
    rest -= read_ahead;
  }
  constexpr std::size_t folders_worth_holding = 256;
  shares.folders = std::clamp<std::size_t>(rest, 1, folders_worth_holding);
  fs::make_room_for_descriptors(std::min(limit, own + room - rest + shares.folders));
  return shares;
}

// The pool's waits end with an interruption, and the copies not begun are taken back.
struct Interruption final : copy::StopTest {
  bool stop_requested() const override { return fs::interrupted(); }
};

// The names in the copies' folder that are not folders, so that a missing copy is known without
// a look at each; a name not among them is looked up still (the system may fold its case).
class CopiesThere {
 public:
  explicit CopiesThere(const fs::Folder& output) : output_(output) {
    const fs::Listing listing = output.list("*");
    for (const fs::Listing::Entry& entry : listing.entries)
      if (!entry.folder) names_.insert(listing.name(entry));
  }
  bool has(const std::string& name) const {
    if (names_.count(name) != 0) return true;
    const fs::Result<fs::Folder::Found> found = output_.look_up(name, fs::Links::follow);
    return !found.ok() || found->type != fs::FileType::missing;
  }

 private:
  const fs::Folder& output_;
  std::unordered_set<std::string> names_;
};

class Restore {
 public:
  Restore(const Opened& table, const fs::Folder& output, const char* tree_dir,
          const RestoreOptions& options)
      : entries_(table.entries),
        output_(output),
        typed_(fs::host_path(tree_dir)),
        output_shown_(options.output_typed != nullptr ? fs::host_path(options.output_typed)
                                                      : output.display()),
        options_(options),
        placement_(options.quick, entries_, tree_) {}
  int run();

 private:
  fs::Status open_tree(bool make);
  bool none_there(const CopiesThere& copies);
  void restore_all(copy::CopyPool& pool, const CopiesThere& copies);
  void restore_line(copy::CopyPool& pool, std::size_t line);
  // Removes what a restore killed meanwhile left of its own in a folder this one writes into.
  void sweep(const fs::Folder& folder, std::size_t line);
  void hand_over(copy::CopyPool& pool, std::size_t line,
                 const std::shared_ptr<const fs::Folder>& folder, const std::string& name);
  std::string why_text(std::size_t line, Outcome outcome, const std::string& why) const;
  void report(std::size_t line, Outcome outcome, const std::string& why);
  void report_failures(const std::vector<copy::CopyOutcome>& failures);
  void flush_written();
  void finish_tree();
  int print_summary();

  const std::vector<table::TableEntry>& entries_;
  const fs::Folder& output_;
  const std::string typed_;
  const std::string output_shown_;  // the output folder in messages
  const RestoreOptions options_;
  fs::Folder tree_;
  RestorePlacement placement_;
  bool tree_open_ = false;
  driver::PathRequests made_;  // the tree's own folders, where the restore made them
  std::unique_ptr<FolderChain> chain_;
  driver::Progress* progress_ = nullptr;  // steps aside for each message
  // One folder of each file system written to, for its one flush, and its path below the tree
  // as typed.
  struct Written {
    std::shared_ptr<const fs::Folder> folder;
    std::string shown;
  };
  std::map<std::uint64_t, Written> volumes_;
  // The folders written into, each once swept of an earlier restore's leftovers.
  std::set<std::pair<std::uint64_t, std::uint64_t>> swept_;
  std::unordered_set<std::string> swept_paths_;
  const fs::Folder* last_swept_ = nullptr;  // held by the chain while its lines come
  std::size_t failed_ = 0;
  bool unflushed_ = false;      // restored, but perhaps not on the disk: not all done
  bool out_of_memory_ = false;  // a copy's worker found none: the lines after were not taken
  // Of the copies handed to the pool.
  std::atomic<std::size_t> handed_over_{0};
  std::size_t copies_failed_ = 0;
  // The table's lines gone through, restored or not: the status line's, of all the table's.
  std::atomic<std::size_t> lines_taken_{0};
  std::size_t restored() const { return handed_over_.load() - copies_failed_; }
};

fs::Status Restore::open_tree(bool make) {
  fs::Result<fs::Folder> tree = fs::Folder::open(typed_.c_str());
  fs::Status opened = tree.status();
  if (!tree.ok() && make) {
    // Made only for a file that is restored into it.
    opened = driver::make_path(typed_.c_str(), driver::create_directory_as_typed, &made_);
    if (opened.ok()) {
      tree = fs::Folder::open(typed_.c_str());
      opened = tree.status();
    }
    if (!opened.ok()) opened.reason = driver::printable(typed_.c_str()) + ": " + opened.reason;
  }
  tree_open_ = opened.ok();
  if (tree_open_) {
    tree_ = std::move(*tree);
    chain_ = std::make_unique<FolderChain>(tree_, typed_, output_);
  }
  return opened;
}

std::string Restore::why_text(std::size_t line, Outcome outcome, const std::string& why) const {
  switch (outcome) {
    case Outcome::copy_missing:
      return "the copy is missing";
    case Outcome::same_file: {
      std::size_t other = 0;
      static_cast<void>(placement_.same_file_as(line, other));
      // Both lines named: the one that has the file and the one not restored over it.
      return "it lands on the file of line " + std::to_string(other + 1) + ", " +
             driver::printable(entries_[other].relative_path.c_str()) +
             ", restored by this run (this is line " + std::to_string(line + 1) +
             "); neither is restored over the other";
    }
    default:
      return why;
  }
}

void Restore::report(std::size_t line, Outcome outcome, const std::string& why) {
  ++failed_;
  const table::TableEntry& entry = entries_[line];
  const driver::Progress::Aside aside(progress_);
  driver::report_error("cannot restore " + driver::printable(entry.relative_path.c_str()) +
                       " from " +
                       driver::printable(fs::host_join(output_shown_, entry.new_name).c_str()) +
                       ": " + why_text(line, outcome, why));
}

void Restore::report_failures(const std::vector<copy::CopyOutcome>& failures) {
  for (const copy::CopyOutcome& failure : failures) {
    const std::size_t line = failure.job.line;
    std::size_t other = 0;
    ++copies_failed_;
    report(line, placement_.same_file_as(line, other) ? Outcome::same_file : Outcome::failed,
           driver::copy_failure_reason(failure.status, restored_ends));
  }
}

void Restore::sweep(const fs::Folder& folder, std::size_t line) {
  // The lines of one folder come together: one look for them all.
  if (&folder == last_swept_) return;
  last_swept_ = &folder;
  // Once a folder, before this restore writes into it: known by its identity, and by its path
  // with each name folded, as FUSE gives each spelling of a folder's name an identity of its own
  // (and a look at a file there through another spelling while it is removed can end exFAT's).
  try {
    std::string path;
    const std::vector<std::string> components = table::components_of(entries_[line].relative_path);
    for (std::size_t i = 0; i + 1 < components.size(); ++i)
      path += fs::folded_name(components[i]) + '/';
    const bool known = !swept_.emplace(folder.id().volume, folder.id().index).second;
    if (swept_paths_.insert(path).second && !known) fs::remove_left_temporaries(folder);
  } catch (const std::bad_alloc&) {
    // Memory is short: the leftovers wait for another restore.
  }
}

void Restore::hand_over(copy::CopyPool& pool, std::size_t line,
                        const std::shared_ptr<const fs::Folder>& folder, const std::string& name) {
  const std::uint64_t volume = folder->id().volume;
  // The tree's own, held anyway, where it will do: no descriptor more for the whole restore.
  if (volumes_.count(volume) == 0) {
    const std::vector<std::string> components = table::components_of(entries_[line].relative_path);
    volumes_.emplace(volume, Written{volume == tree_.id().volume ? unowned(tree_) : folder,
                                     shown_below(typed_, components, components.size() - 1)});
  }
  sweep(*folder, line);
  copy::CopyJob job;
  job.line = line;
  job.folder = unowned(output_);
  job.name = entries_[line].new_name;
  job.new_name = name;
  job.target = folder;
  job.hooks = &placement_;
  if (placement_.unchanged(job)) return;
  driver::print_name_line("Restoring: ", entries_[line].relative_path.c_str());
  pool.submit(std::move(job));
  handed_over_.fetch_add(1, std::memory_order_relaxed);
}

void Restore::restore_line(copy::CopyPool& pool, std::size_t line) {
  const table::TableEntry& entry = entries_[line];
  // A folder is made only for a copy that can be read.
  bool readable = false;
  Outcome why_not = Outcome::folder_refused;
  const auto may_make = [&]() -> fs::Status {
    if (readable) return {};
    fs::InputFile copy;
    fs::Status opened = copy.open(output_, entry.new_name);
    readable = opened.ok();
    if (!readable) why_not = Outcome::unreadable;
    return opened;
  };
  fs::Status opened;
  if (!tree_open_) {
    opened = may_make();
    if (opened.ok()) opened = open_tree(true);
  }
  const std::vector<std::string> components = table::components_of(entry.relative_path);
  std::shared_ptr<const fs::Folder> folder;
  if (opened.ok()) opened = chain_->folder_for(components, may_make, folder);
  if (!opened.ok()) {
    // The copy, read before a folder is made for it, in the words of a copy that failed so.
    report(
        line, why_not,
        why_not == Outcome::unreadable
            ? driver::copy_failure_reason(fs::of_side(opened, fs::CopySide::source), restored_ends)
            : opened.reason);
    return;
  }
  hand_over(pool, line, folder, components.back());
}

void Restore::restore_all(copy::CopyPool& pool, const CopiesThere& copies) {
  for (std::size_t line = 0; line < entries_.size() && !fs::interrupted() && !pool.out_of_memory();
       ++line) {
    // The copy is there before any folder is made for it.
    if (copies.has(entries_[line].new_name))
      restore_line(pool, line);
    else
      report(line, Outcome::copy_missing, {});
    lines_taken_.fetch_add(1, std::memory_order_relaxed);
    report_failures(pool.take_failures());
  }
  // Those not begun when an interruption came, or a worker found no memory, are not restored.
  const std::vector<copy::CopyJob> not_begun = pool.finish();
  handed_over_.fetch_sub(not_begun.size(), std::memory_order_relaxed);
  report_failures(pool.take_failures());
  if (pool.out_of_memory()) {
    out_of_memory_ = true;
    const driver::Progress::Aside aside(progress_);
    driver::report_error("there is no memory left for the restore: no further file is taken");
  }
}

void Restore::flush_written() {
  // Stopped: the summary comes at once; a flush can wait seconds for all else on the disk.
  if (fs::interrupted()) volumes_.clear();
  for (const auto& [volume, written] : volumes_) {
    const fs::Status flushed = written.folder->flush_file_system();
    if (flushed.ok()) continue;
    unflushed_ = true;
    driver::report_error("cannot put the restored files of " +
                         driver::printable(written.shown.c_str()) +
                         " on the disk: " + flushed.reason);
  }
  volumes_.clear();
}

void Restore::finish_tree() {
  // Every line restored (or found unchanged): each folder made holds a file.
  if (chain_)
    chain_->remove_empty_made(restored() + placement_.unchanged_count() < entries_.size());
  chain_.reset();
  if (made_.created.empty() || handed_over_.load() > copies_failed_) return;
  // Nothing was restored into the folders made for the tree: they go again, newest first.
  tree_ = fs::Folder();
  fs::Status why_left;
  static_cast<void>(driver::remove_made(made_, why_left));
}

int Restore::print_summary() {
  const bool interrupted = fs::interrupted();
  const std::size_t unchanged = placement_.unchanged_count();
  std::string summary = "\nDone!\nRestored: " + std::to_string(restored()) + "\n";
  if (unchanged > 0) summary += "Unchanged: " + std::to_string(unchanged) + "\n";
  if (failed_ > 0) summary += "Files not restored: " + std::to_string(failed_) + "\n";
  if (interrupted) summary += "Interrupted\n";
  fs::write_stdout(summary);
  if (interrupted) return fs::interruption_exit_status();
  return failed_ > 0 || unflushed_ || out_of_memory_ ? exit_incomplete : exit_ok;
}

// The folders swapped on the command line, say: one line, before anything else is printed.
bool Restore::none_there(const CopiesThere& copies) {
  for (const table::TableEntry& entry : entries_)
    if (copies.has(entry.new_name)) return false;
  if (entries_.empty()) return false;
  failed_ = entries_.size();
  driver::report_error("none of the copies the table names is in " +
                       driver::printable(output_shown_.c_str()) +
                       ": is it the output directory of that run?");
  return true;
}

int Restore::run() {
  // A tree folder that cannot be one is refused once, as the other folders are, not at each line.
  if (typed_.empty()) {
    driver::report_error("the tree directory is empty");
    return exit_refused;
  }
  const fs::Status opened = open_tree(false);
  if (!opened.ok() && opened.kind != fs::ErrorKind::not_found) {
    driver::report_error("cannot open tree directory " + driver::printable(typed_.c_str()) + ": " +
                         opened.reason);
    return exit_refused;
  }
  if (opened.ok()) {
    const driver::Refusal refusal = check_folders(entries_, output_, tree_, typed_);
    if (refusal.refused()) {
      driver::report_error(refusal.text + "; nothing is restored");
      return exit_refused;
    }
  }
  const CopiesThere copies(output_);
  if (none_there(copies)) return print_summary();
  {
    const Interruption interruption;
    const Shares shares = share_descriptors(
        entries_, tree_open_,
        options_.workers != nullptr ? *options_.workers : copy::default_copy_workers(),
        fs::volume_traits(output_).reads_in_flight > 1 ? 2 : 1);
    copy::PoolOptions pooled;
    pooled.stop = &interruption;
    pooled.read_ahead = shares.readers;
    pooled.folders = shares.folders;
    copy::CopyPool pool(output_, shares.workers, pooled);
    // Ended (its line erased) once every copy has ended, before the flush and the summary.
    driver::Progress progress(
        driver::Progress::wanted(),
        [&] {
          // A quick restore's files found unchanged are done too.
          return driver::ProgressCounts{
              lines_taken_.load(std::memory_order_relaxed), pool.copies_made(),
              pool.bytes_moving() + placement_.unchanged_bytes(), entries_.size()};
        },
        driver::ProgressWords{"Taken up", "restored"});
    progress.learn_bytes_to_do(entries_.size(), [this](std::size_t line) {
      return copy_size(output_, entries_[line].new_name);
    });
    progress_ = &progress;
    restore_all(pool, copies);
    progress_ = nullptr;
  }
  flush_written();
  finish_tree();
  return print_summary();
}

}  // namespace

int restore(const Opened& table, const fs::Folder& output, const char* tree_dir,
            const RestoreOptions& options) {
  return Restore(table, output, tree_dir, options).run();
}

}  // namespace table_tool
