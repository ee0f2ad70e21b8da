// The copy engine: a bounded pool of worker threads that make the copies handed to it, in any
// order and in parallel, while numbering, announcements and table lines stay on the caller's
// thread in walk order. Failures are collected for the caller; nothing here prints.
// Whatever the order of the copies, the set that is made equals that of one worker copying in
// walk order: when a copy fails for lack of space, the copies after it that were made meanwhile
// are taken back and made again one at a time, in walk order.
// Every member function belongs to one thread, the walk's; only the workers run elsewhere.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "copy/latency_growth.h"
#include "copy/prefetcher.h"
#include "fs/fs.h"

namespace copy {

struct CopyJob;

// A copy already in the target folder that may be reused for a job's (an update's), asked by the
// worker that takes the job, so that the checks run beside the copies, off the walk's thread.
class Reuse {
 public:
  // True when a copy is reused: nothing is copied. `source` is then the source's identity, as
  // it was read.
  virtual bool reused(const CopyJob& job, fs::FileId& source) = 0;
  // True when there is a copy to check: the job is then likely a quick check, not a copy.
  [[nodiscard]] virtual bool likely() const = 0;
  // Where a copy is made when none is reused: a name that must be free (`fs::Replace::exclusive`).
  [[nodiscard]] virtual const std::string& copy_name() const = 0;
  // Told when that copy was made (`made`) or failed.
  virtual void copied(bool made) = 0;

 protected:
  ~Reuse() = default;
};

// What a job with a target of its own (a restore) asks around its copy, on the worker that
// makes it.
class JobHooks {
 public:
  // As fs::CopyWatch::place, for the job's copy.
  virtual fs::Status place(const CopyJob& job, const fs::FileId& copy, fs::NameTaker& taker) = 0;
  // Asked between the blocks of a large copy: true ends it.
  [[nodiscard]] virtual bool stop_requested() const = 0;

 protected:
  ~JobHooks() = default;
};

struct CopyJob {
  std::size_t line = 0;  // the table line that stands for this copy; jobs come in its order
  std::shared_ptr<const fs::Folder> folder;  // the source's folder, held open
  std::string relative_path;  // the source as its table line names it (none: the line tells)
  std::string name;           // the source's name in `folder`
  std::string new_name;       // the copy's name in the target folder
  Reuse* reuse = nullptr;     // none: always copied at `new_name`
  // A target of its own: the copy is made whole in it (fs::Replace::whole) through `hooks`,
  // and is never taken back. None: the pool's target, the copy made at its name.
  std::shared_ptr<const fs::Folder> target{};
  JobHooks* hooks = nullptr;
};

struct CopyOutcome {
  CopyJob job;
  fs::Status status;    // why the copy failed
  bool reused = false;  // nothing was copied: a copy was reused
};

struct CopyWorkers {
  int first;        // started at once
  int most;         // the pool may grow to this many for large files
  int waiting = 0;  // and to this many while copies wait on their volume (0: `most`)
  LatencyGrowth::Now clock = nullptr;  // what the copies' waits are timed by (none: steady)
};

// Asked while the walk's thread waits on the pool: once it is true, no wait holds the walk's
// thread any longer, and the copies not yet begun are taken back.
class StopTest {
 public:
  virtual bool stop_requested() const = 0;

 protected:
  ~StopTest() = default;
};

// What a pool is given beside its target and its workers, each field set by name.
struct PoolOptions {
  const StopTest* stop = nullptr;  // asked while the caller waits (none: never stops)
  std::size_t queue_limit = 0;     // jobs that may wait (0: enough to keep the workers fed)
  unsigned read_ahead = 0;         // threads that read the sources ahead (none: 0)
  std::size_t folders = 0;         // folders held open at most, sources and targets (0: no bound)
};

// The default: 4 workers at first (the smaller of 4 and the hardware's threads), growing to the
// smaller of 16 and the hardware's threads once a large file is met, and to 64 while copies
// wait (they cost no processor meanwhile).
[[nodiscard]] CopyWorkers default_copy_workers();

class CopyPool {
 public:
  // Copies into `target`. Starts `workers.first` threads (at least one) and adds more, up to
  // `workers.most`, once a source of 1 MiB or more is met (large files gain from more parallel
  // copies; many small ones into one folder lose, as they contend for that folder), and up to
  // `workers.waiting` while the copies wait and more of them raise the throughput. At most
  // `options.queue_limit` jobs wait, so that the walk cannot race ahead of the copies without
  // bound, nor hold more than `options.folders` folders open. `options.stop` is asked
  // while the caller waits; `options.read_ahead` threads read the sources ahead of the copies
  // (see Prefetcher).
  CopyPool(const fs::Folder& target, CopyWorkers workers, PoolOptions options = {});
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Hands a copy to the workers; waits while the queue is full.
  void submit(CopyJob job);
  // Notes the first copy whose source is the file `id` (the file the table will replace).
  void watch_source(const fs::FileId& id);
  // The table line of that copy, once one has been made.
  std::optional<std::size_t> watched_source_line() const;
  // The copies that failed since the last call; each is final.
  [[nodiscard]] std::vector<CopyOutcome> take_failures();
  // Takes back every copy that no worker has begun; copies under way go on.
  [[nodiscard]] std::vector<CopyJob> cancel_waiting();
  // Waits until every copy handed over has ended, and stops the workers. When `stop` turns
  // true meanwhile, the copies not yet begun are taken back instead: they are returned, with
  // those that the stop ended on the way where nothing of them is left (a reuse's, and one
  // made whole into a target of its own).
  [[nodiscard]] std::vector<CopyJob> finish();
  // True once a worker found no memory to take or record a copy: no further copy is begun, the
  // caller stops handing them over, and finish takes back what waits. Copies end there or fail
  // with their reason; nothing waits for memory to come back.
  bool out_of_memory() const { return out_of_memory_.load(std::memory_order_relaxed); }
  // The workers started so far.
  std::size_t workers() const { return workers_.size(); }

  // The copies made so far and their bytes, readable from any thread, for a status line (a copy
  // taken back later for lack of space stays counted); a reused copy counts for neither.
  std::uint64_t copies_made() const { return copies_made_.load(std::memory_order_relaxed); }
  std::uint64_t bytes_copied() const { return bytes_copied_.load(std::memory_order_relaxed); }
  // The bytes copied so far, those of the copies under way included (counted in blocks as they
  // are written, those of a copy that fails taken back).
  std::uint64_t bytes_moving() const { return bytes_moving_.load(std::memory_order_relaxed); }

 private:
  // finish, keeping what it takes back only where `taking_back` (a destructor's finish drops it,
  // so that it allocates nothing where memory may be what ran out).
  std::vector<CopyJob> finish_work(bool taking_back);
  // Empties the queue of copies no worker has begun, into `cancelled` where it is given.
  void take_waiting(std::vector<CopyJob>* cancelled);
  void publish();
  void work();
  [[nodiscard]] bool start_worker();
  // The folders of the jobs handed over last, each as the pool holds it.
  struct Held {
    const fs::Folder* folder = nullptr;
    std::shared_ptr<const fs::Folder> hold;
  };
  void hold_folder(CopyJob& job);
  void hold(std::shared_ptr<const fs::Folder>& folder, Held& held);
  void release_folder();
  fs::Status copy_one(const CopyJob& job, bool& reused);
  static bool abandoned(const CopyJob& job, const fs::Status& status);
  fs::Status copy_file_of(const CopyJob& job, fs::CopyWatch& watch) const;
  std::size_t jobs_to_take(bool after_large) const;  // under the lock
  void copy_here(CopyJob job);
  void grow_if_needed();
  std::size_t workers_wanted(std::size_t queued);
  void start_workers(std::size_t wanted);  // under the lock
  bool may_take() const;
  std::size_t lowest_open() const;
  [[nodiscard]] bool record(CopyOutcome& outcome);  // true when it took copies back
  void take_back_after_lack_of_space();
  // Moves the job in front to `jobs`, with room made to record its outcome (under the lock);
  // false, the job left in place, where there is no memory for that.
  [[nodiscard]] bool take_job(std::vector<CopyJob>& jobs);
  void run_out_of_memory();
  bool stopping() const { return out_of_memory() || (stop_ != nullptr && stop_->stop_requested()); }

  const fs::Folder& target_;
  const StopTest* stop_;
  // Jobs are handed over in small batches: one lock and one wake-up for many small files.
  std::vector<CopyJob> pending_;
  mutable std::mutex mutex_;
  std::condition_variable job_ready_;  // workers wait for jobs
  std::condition_variable progress_;   // the walk's thread waits for room, or for the end
  std::deque<CopyJob> queue_;
  std::multiset<std::size_t> in_flight_;  // lines of the jobs taken and not yet ended
  std::vector<CopyJob> made_meanwhile_;   // made while an earlier job was open: may be taken back
  std::vector<CopyOutcome> held_;         // failed for lack of space, while the others settle
  std::vector<CopyOutcome> failures_;
  std::vector<CopyJob> abandoned_;  // ended by a stop before they were made: taken back
  bool one_at_a_time_ = false;      // after a lack of space: in walk order, one copy at a time
  bool closing_ = false;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
  std::atomic<bool> has_failures_{false};
  std::atomic<bool> out_of_memory_{false};
  std::atomic<bool> large_seen_{false};  // a worker met a large source; the walk's thread grows
  std::atomic<std::uint64_t> copies_made_{0};
  std::atomic<std::uint64_t> bytes_copied_{0};
  std::atomic<std::uint64_t> bytes_moving_{0};
  std::size_t queue_limit_;
  // The folders the pool's jobs hold open (sources, and targets of their own), each counted
  // once however many jobs (and reads ahead) hold it: one hold per folder, which its jobs share.
  struct FolderHold;
  std::size_t folder_limit_;
  std::atomic<std::size_t> folders_held_{0};
  Held source_held_;
  Held target_held_;
  std::size_t max_workers_;
  LatencyGrowth::Now now_;
  std::unique_ptr<LatencyGrowth> growth_;
  std::optional<fs::FileId> watched_;
  std::optional<std::size_t> watched_line_;
  std::vector<std::thread> workers_;
  std::unique_ptr<Prefetcher> prefetcher_;
};

}  // namespace copy
