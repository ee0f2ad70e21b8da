#include "copy/copy_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <new>
#include <system_error>

namespace copy {
namespace {

constexpr std::size_t batch_size = 32;
constexpr std::uint64_t large_file = 1u << 20;
// How often a waiting walk's thread looks at `stop`: an interruption cannot wake it.
constexpr std::chrono::milliseconds stop_poll{20};

// A copy that found no memory, told without allocating (a reason of its own would take some).
fs::Status no_memory() {
  fs::Status status;
  status.kind = fs::ErrorKind::no_resources;
  return status;
}

// Whether the copy this thread made last was of a large file.
bool& thread_local_large() {
  thread_local bool large = false;
  return large;
}

// Whether an earlier copy stands for the job's: where memory runs short, none does and the file
// is copied instead.
bool reuses(const CopyJob& job, fs::FileId& source) {
  try {
    return job.reuse != nullptr && job.reuse->reused(job, source);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The copy's end told to its reuse. Where that cannot be recorded for want of memory, the copy
// made goes again, and it fails as one without memory does.
fs::Status told_to_reuse(Reuse& reuse, const fs::Folder& target, fs::Status status) {
  try {
    reuse.copied(status.ok());
    return status;
  } catch (const std::bad_alloc&) {
    if (status.ok()) {
      try {
        static_cast<void>(target.remove(reuse.copy_name()));
      } catch (const std::bad_alloc&) {
      }
    }
    return no_memory();
  }
}

LatencyGrowth::Clock::time_point steady_now() {
  return LatencyGrowth::Clock::now();
}

}  // namespace

CopyPool::CopyPool(const fs::Folder& target, CopyWorkers workers, PoolOptions options)
    : target_(target),
      stop_(options.stop),
      now_(workers.clock != nullptr ? workers.clock : steady_now) {
  const std::size_t first = static_cast<std::size_t>(std::max(1, workers.first));
  max_workers_ = std::max(first, static_cast<std::size_t>(std::max(0, workers.most)));
  growth_ = std::make_unique<LatencyGrowth>(
      std::max(max_workers_, static_cast<std::size_t>(std::max(0, workers.waiting))), now_());
  queue_limit_ =
      std::max(options.queue_limit > 0 ? options.queue_limit : 64 * max_workers_, batch_size);
  folder_limit_ = options.folders;
  pending_.reserve(batch_size);
  prefetcher_ = std::make_unique<Prefetcher>(options.read_ahead, queue_limit_);
  while (workers_.size() < first && start_worker()) {
  }
}

bool CopyPool::start_worker() {
  // A thread the system will not start is one worker fewer; with none at all, the copies are
  // made on the walk's thread. Where the address space is short, the heap keeps its room.
  try {
    if (!workers_.empty() && !fs::room_for_a_thread()) throw std::bad_alloc();
    workers_.emplace_back(&CopyPool::work, this);
    return true;
  } catch (const std::exception&) {  // no thread, or no memory for one
    max_workers_ = workers_.size();
    growth_->stop_growing();
    return false;
  }
}

void CopyPool::watch_source(const fs::FileId& id) {
  watched_ = id;
}

std::optional<std::size_t> CopyPool::watched_source_line() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watched_line_;
}

CopyPool::~CopyPool() {
  // Finished by its owner, but for an exception on the way: the copies it then takes back were
  // never begun and wrote nothing, and their lines go with the owner's table.
  static_cast<void>(finish_work(false));
}

// Large files gain from more workers; many small ones into one folder contend for it, unless
// their copies wait on the volume (see LatencyGrowth).
std::size_t CopyPool::workers_wanted(std::size_t queued) {
  std::size_t wanted = growth_->wanted(workers_.size(), queued, now_());
  if (large_seen_.load(std::memory_order_relaxed))
    wanted = std::max(wanted, std::min(max_workers_, workers_.size() + queued));
  return wanted;
}

void CopyPool::start_workers(std::size_t wanted) {
  while (workers_.size() < wanted && start_worker()) {
  }
}

void CopyPool::grow_if_needed() {
  const std::size_t wanted = workers_wanted(queued_.load(std::memory_order_relaxed));
  if (wanted <= workers_.size()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  start_workers(wanted);
}

void CopyPool::submit(CopyJob job) {
  if (workers_.empty()) {
    copy_here(std::move(job));
    return;
  }
  hold_folder(job);
  // A source whose old copy may be reused is likely not read at all.
  const bool quick = job.reuse != nullptr && job.reuse->likely();
  if (!quick) prefetcher_->add(job.folder, job.name);
  pending_.push_back(std::move(job));
  grow_if_needed();
  // Hand over a full batch, or at once when the workers are running dry; reuses only by the
  // batch, since each takes a worker no longer than a hand-over does.
  if (pending_.size() >= batch_size ||
      (!quick && queued_.load(std::memory_order_relaxed) < workers_.size()))
    publish();
}

void CopyPool::copy_here(CopyJob job) {
  // No worker could be started: the walk's thread copies, one file at a time, in walk order.
  bool reused = false;
  fs::Status status = copy_one(job, reused);
  std::lock_guard<std::mutex> lock(mutex_);
  one_at_a_time_ = true;
  if (abandoned(job, status)) {
    abandoned_.push_back(std::move(job));
  } else if (!status.ok()) {
    job.folder.reset();
    job.target.reset();
    failures_.push_back({std::move(job), std::move(status)});
    has_failures_.store(true, std::memory_order_release);
  }
}

struct CopyPool::FolderHold {
  std::shared_ptr<const fs::Folder> folder;
  CopyPool& pool;
  ~FolderHold() { pool.release_folder(); }
};

void CopyPool::hold_folder(CopyJob& job) {
  hold(job.folder, source_held_);
  // A restore's jobs share one source folder, and each is made in a folder of its own.
  if (job.target != nullptr) hold(job.target, target_held_);
}

void CopyPool::hold(std::shared_ptr<const fs::Folder>& folder, Held& held) {
  if (folder.get() != held.folder) {
    held.hold.reset();
    if (folder_limit_ > 0) {
      // Room for one more folder held open: the jobs waiting go out first, so that the
      // workers can end those that hold the others. Only a folder that a job holds is worth
      // the wait: those of this thread's own are given back by no worker.
      const std::size_t own =
          std::size_t{source_held_.hold != nullptr} + std::size_t{target_held_.hold != nullptr};
      publish();
      std::unique_lock<std::mutex> lock(mutex_);
      while (folders_held_ >= folder_limit_ && folders_held_ > own && !stopping()) {
        start_workers(workers_wanted(queue_.size()));
        progress_.wait_for(lock, stop_poll);
      }
    }
    folders_held_.fetch_add(1, std::memory_order_relaxed);
    // Made in place: a temporary hold would release the folder when it goes.
    const std::shared_ptr<FolderHold> made(new FolderHold{folder, *this});
    held.folder = folder.get();
    held.hold = std::shared_ptr<const fs::Folder>(made, made->folder.get());
  }
  folder = held.hold;
}

// The last job of a folder can end with the pool's mutex held (a job dropped under it), so the
// count is kept apart from it; a waiter missing the notice looks again within stop_poll.
void CopyPool::release_folder() {
  folders_held_.fetch_sub(1, std::memory_order_relaxed);
  progress_.notify_all();
}

void CopyPool::publish() {
  if (pending_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (queue_.size() + pending_.size() > queue_limit_) {
    if (stopping()) return;  // what is pending is taken back by the caller
    start_workers(workers_wanted(queue_.size()));
    progress_.wait_for(lock, stop_poll);
  }
  for (CopyJob& job : pending_) queue_.push_back(std::move(job));
  queued_.store(queue_.size(), std::memory_order_relaxed);
  pending_.clear();
  lock.unlock();
  job_ready_.notify_all();
}

std::vector<CopyOutcome> CopyPool::take_failures() {
  std::vector<CopyOutcome> taken;
  if (!has_failures_.load(std::memory_order_acquire)) return taken;
  std::lock_guard<std::mutex> lock(mutex_);
  // Moved out, so that the room made for the copies under way stays (see take_job).
  try {
    taken.reserve(failures_.size());
  } catch (const std::bad_alloc&) {
    return taken;  // taken at the next call, or by finish's caller
  }
  for (CopyOutcome& failed : failures_) taken.push_back(std::move(failed));
  failures_.clear();
  for (CopyOutcome& failed : taken)
    if (failed.status.kind == fs::ErrorKind::no_resources && failed.status.reason.empty())
      failed.status.reason = "not enough memory";
  has_failures_.store(false, std::memory_order_relaxed);
  return taken;
}

std::vector<CopyJob> CopyPool::cancel_waiting() {
  std::vector<CopyJob> cancelled;
  take_waiting(&cancelled);
  return cancelled;
}

void CopyPool::take_waiting(std::vector<CopyJob>* cancelled) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled != nullptr) {
    for (CopyJob& job : queue_) cancelled->push_back(std::move(job));
    for (CopyJob& job : pending_) cancelled->push_back(std::move(job));
  }
  queue_.clear();
  pending_.clear();
  queued_.store(0, std::memory_order_relaxed);
}

std::vector<CopyJob> CopyPool::finish() {
  return finish_work(true);
}

std::vector<CopyJob> CopyPool::finish_work(bool taking_back) {
  // A destructor's finish hands nothing more over (the queue may need memory to take it): what
  // was not handed over yet was never begun.
  if (taking_back)
    publish();
  else
    pending_.clear();
  source_held_ = {};  // the walk has no more jobs of its folders
  target_held_ = {};
  std::vector<CopyJob> taken_back;
  std::vector<CopyJob>* const into = taking_back ? &taken_back : nullptr;
  if (stopping()) take_waiting(into);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!queue_.empty() || !in_flight_.empty()) {
    if (stopping() && !queue_.empty()) {
      lock.unlock();
      take_waiting(into);
      lock.lock();
      continue;
    }
    // What remains may still add workers, for the copies still waiting.
    start_workers(workers_wanted(queue_.size()));
    progress_.wait_for(lock, stop_poll);
  }
  closing_ = true;
  if (taking_back)
    for (CopyJob& job : abandoned_) taken_back.push_back(std::move(job));
  abandoned_.clear();
  lock.unlock();
  job_ready_.notify_all();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  std::sort(taken_back.begin(), taken_back.end(),
            [](const CopyJob& a, const CopyJob& b) { return a.line < b.line; });
  return taken_back;
}

bool CopyPool::may_take() const {
  return !queue_.empty() && held_.empty() && (!one_at_a_time_ || in_flight_.empty()) &&
         !out_of_memory_.load(std::memory_order_relaxed);
}

void CopyPool::run_out_of_memory() {
  out_of_memory_.store(true, std::memory_order_relaxed);
  progress_.notify_all();
}

bool CopyPool::take_job(std::vector<CopyJob>& jobs) {
  // Whatever the job's outcome, recording it needs no memory: the room is made now, for every
  // copy under way and those held for lack of space.
  try {
    const std::size_t open = in_flight_.size() + held_.size() + 1;
    made_meanwhile_.reserve(made_meanwhile_.size() + open);
    held_.reserve(open);
    failures_.reserve(failures_.size() + open);
    abandoned_.reserve(abandoned_.size() + open);
    in_flight_.insert(queue_.front().line);
  } catch (const std::bad_alloc&) {
    // The job stays where it is, and the run ends as one without memory does.
    run_out_of_memory();
    return false;
  }
  jobs.push_back(std::move(queue_.front()));  // room made when the worker started
  queue_.pop_front();
  return true;
}

// The lowest line of a copy that is not settled yet: under way, or failed for lack of space.
std::size_t CopyPool::lowest_open() const {
  std::size_t lowest = std::numeric_limits<std::size_t>::max();
  if (!in_flight_.empty()) lowest = *in_flight_.begin();
  for (const CopyOutcome& held : held_) lowest = std::min(lowest, held.job.line);
  return lowest;
}

// A copy ended by a stop that leaves nothing of itself: one that a reuse would have made under
// a name no table names yet, or one made whole into a target of its own (a restore's), which
// a stop ends before its place is touched. Not a failure, but a job not done, as one not begun.
bool CopyPool::abandoned(const CopyJob& job, const fs::Status& status) {
  return (job.reuse != nullptr || job.target != nullptr) &&
         status.kind == fs::ErrorKind::interrupted;
}

bool CopyPool::record(CopyOutcome& outcome) {
  // Nothing here allocates: take_job made the room.
  CopyJob& job = outcome.job;
  fs::Status& status = outcome.status;
  in_flight_.erase(in_flight_.find(job.line));
  // A copy into a target of its own replaced what was there: it is never taken back.
  const bool own_target = job.target != nullptr;
  if (status.ok()) {
    // A copy made while an earlier one is open may have to be taken back; a reused one took no
    // room.
    if (!one_at_a_time_ && !outcome.reused && !own_target && job.line > lowest_open())
      made_meanwhile_.push_back(std::move(job));
  } else if (status.kind == fs::ErrorKind::no_space && !one_at_a_time_ && !own_target) {
    held_.push_back({std::move(job), std::move(status)});
  } else if (abandoned(job, status)) {
    abandoned_.push_back(std::move(job));
  } else {
    job.folder.reset();  // a failure is final: its folders need not be held for it
    job.target.reset();
    failures_.push_back({std::move(job), std::move(status)});
    has_failures_.store(true, std::memory_order_release);
  }
  if (in_flight_.empty() && !held_.empty()) {
    take_back_after_lack_of_space();
    return true;
  }
  // What was made before every open copy can no longer be taken back.
  const std::size_t lowest = lowest_open();
  made_meanwhile_.erase(
      std::remove_if(made_meanwhile_.begin(), made_meanwhile_.end(),
                     [lowest](const CopyJob& made) { return made.line < lowest; }),
      made_meanwhile_.end());
  return false;
}

// Everything under way has ended and some copy failed for lack of space: one worker copying in
// walk order would have tried that copy with only the earlier copies on the disk, and nothing
// after it yet. So the later copies made meanwhile are removed, and that copy and every one
// after it are made again, one at a time, in walk order.
void CopyPool::take_back_after_lack_of_space() {
  const std::size_t first = lowest_open();
  const std::size_t count =
      held_.size() + static_cast<std::size_t>(std::count_if(
                         made_meanwhile_.begin(), made_meanwhile_.end(),
                         [first](const CopyJob& made) { return made.line >= first; }));
  std::vector<CopyJob> again;
  try {
    // Room first, in the queue's front too, so that nothing is taken back halfway.
    again.reserve(count);
    queue_.insert(queue_.begin(), count, CopyJob{});
  } catch (const std::bad_alloc&) {
    // Nothing is made again: the copies that found no space fail, and the run ends.
    for (CopyOutcome& held : held_) failures_.push_back(std::move(held));  // room made
    held_.clear();
    made_meanwhile_.clear();
    has_failures_.store(true, std::memory_order_release);
    run_out_of_memory();
    return;
  }
  for (CopyOutcome& held : held_) again.push_back(std::move(held.job));
  held_.clear();
  for (CopyJob& made : made_meanwhile_) {
    if (made.line < first) continue;
    // Made again below, or reported.
    static_cast<void>(
        target_.remove(made.reuse != nullptr ? made.reuse->copy_name() : made.new_name));
    again.push_back(std::move(made));
  }
  made_meanwhile_.clear();
  std::sort(again.begin(), again.end(),
            [](const CopyJob& a, const CopyJob& b) { return a.line < b.line; });
  std::move(again.begin(), again.end(), queue_.begin());
  queued_.store(queue_.size(), std::memory_order_relaxed);
  one_at_a_time_ = true;
}

// After small copies, a share of what waits, so that small files cost few locks; after a large
// one, one at a time, so that large files spread over every worker. Reuses are as quick as the
// smallest copies.
std::size_t CopyPool::jobs_to_take(bool after_large) const {
  if (after_large || one_at_a_time_) return 1;
  const bool quick = queue_.front().reuse != nullptr && queue_.front().reuse->likely();
  return std::clamp<std::size_t>(queue_.size() / (2 * workers_.size()), 1,
                                 quick ? batch_size : batch_size / 4);
}

void CopyPool::work() {
  fs::keep_interruptions_away();
  std::vector<CopyJob> jobs;
  std::vector<CopyOutcome> ended;
  bool large = false;  // the last copy was of a large file: take one job at a time
  try {
    jobs.reserve(batch_size);
    ended.reserve(batch_size);
  } catch (const std::bad_alloc&) {
    // Not one job taken: the others copy, or the walk's thread takes back what waits.
    const std::lock_guard<std::mutex> lock(mutex_);
    run_out_of_memory();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    bool took_back = false;
    for (CopyOutcome& outcome : ended) took_back |= record(outcome);
    // One at a time, the next job waits for this one to end; after taking back, all may go.
    if (took_back || (one_at_a_time_ && !ended.empty())) job_ready_.notify_all();
    ended.clear();
    progress_.notify_all();
    job_ready_.wait(lock, [this] { return may_take() || (closing_ && queue_.empty()); });
    if (!may_take()) return;  // closing, and nothing left to copy
    const std::size_t take = jobs_to_take(large);
    for (std::size_t i = 0; i < take && !queue_.empty(); ++i)
      if (!take_job(jobs)) break;
    queued_.store(queue_.size(), std::memory_order_relaxed);
    lock.unlock();
    progress_.notify_all();
    for (CopyJob& job : jobs) {
      bool reused = false;
      fs::Status status = copy_one(job, reused);
      CopyOutcome outcome{std::move(job), std::move(status), reused};
      large = thread_local_large();
      ended.push_back(std::move(outcome));  // room made at the start
    }
    jobs.clear();
    lock.lock();
  }
}

fs::Status CopyPool::copy_one(const CopyJob& job, bool& reused) {
  // Told before the bytes are copied, so that the walk's thread can grow the pool while this
  // copy runs; a source that is the watched file is noted.
  struct Watch final : fs::CopyWatch {
    CopyPool& pool;
    std::size_t line;
    bool large = false;
    std::uint64_t bytes = 0;
    mutable std::uint64_t told = 0;  // of its bytes, those counted in bytes_moving_ so far
    const CopyJob& job;
    Watch(CopyPool& owner, const CopyJob& taken) : pool(owner), line(taken.line), job(taken) {}
    // A copy of a reuse is named by no table yet: a stop need not wait for its end.
    bool stop_requested() const override {
      return (job.hooks != nullptr && job.hooks->stop_requested()) ||
             (job.reuse != nullptr && pool.stopping());
    }
    fs::Status place(const fs::FileId& copy, fs::NameTaker& taker) override {
      return job.hooks != nullptr ? job.hooks->place(job, copy, taker) : taker.take_over();
    }
    void on_bytes(std::uint64_t count) const override {
      told += count;
      pool.bytes_moving_.fetch_add(count, std::memory_order_relaxed);
    }
    // Once the copy has ended: its bytes counted whole, or none where it failed.
    void ended(bool made) const {
      const std::uint64_t counted = made ? bytes : 0;
      if (counted >= told)
        pool.bytes_moving_.fetch_add(counted - told, std::memory_order_relaxed);
      else
        pool.bytes_moving_.fetch_sub(told - counted, std::memory_order_relaxed);
    }
    void on_source(std::uint64_t size, const fs::FileId& id) override {
      bytes = size;
      large = size >= large_file;
      if (large) pool.large_seen_.store(true, std::memory_order_relaxed);
      watched(id);
    }
    void watched(const fs::FileId& id) const {
      if (pool.watched_ && id == *pool.watched_) {
        std::lock_guard<std::mutex> lock(pool.mutex_);
        if (!pool.watched_line_) pool.watched_line_ = line;
      }
    }
  } watch(*this, job);
  fs::Status status;
  fs::FileId source;
  reused = reuses(job, source);
  if (reused) {
    watch.watched(source);
    return status;
  }
  const auto started = now_();
  // Taken after a stop that ends it: not begun at all, rather than ended at its first block.
  status = watch.stop_requested() ? fs::Status::failure(fs::ErrorKind::interrupted, "interrupted")
                                  : copy_file_of(job, watch);
  if (job.reuse != nullptr) status = told_to_reuse(*job.reuse, target_, std::move(status));
  growth_->ended(now_() - started, watch.bytes);
  thread_local_large() = watch.large;
  watch.ended(status.ok());
  if (status.ok()) {
    bytes_copied_.fetch_add(watch.bytes, std::memory_order_relaxed);
    copies_made_.fetch_add(1, std::memory_order_relaxed);
  }
  return status;
}

// A restore's copy is whole, into its own folder; an update's where no copy is reused, at the
// reuse's free name; a run's direct, at its number.
fs::Status CopyPool::copy_file_of(const CopyJob& job, fs::CopyWatch& watch) const {
  try {
    if (job.target != nullptr)
      return fs::copy_file(*job.folder, job.name, *job.target, job.new_name, fs::Replace::whole,
                           &watch);
    if (job.reuse != nullptr)
      return fs::copy_file(*job.folder, job.name, target_, job.reuse->copy_name(),
                           fs::Replace::exclusive, &watch);
    return fs::copy_file(*job.folder, job.name, target_, job.new_name, fs::Replace::direct, &watch);
  } catch (const std::bad_alloc&) {
    // Told without a reason, which would take memory here: the caller's thread gives it one.
    return no_memory();
  }
}

CopyWorkers default_copy_workers() {
  // The processors this process may run on, not the machine's: its affinity and CPU quota.
  const unsigned hardware = std::max(1u, fs::usable_processors());
  return {static_cast<int>(std::min(hardware, 4u)), static_cast<int>(std::min(hardware, 16u)), 64};
}

}  // namespace copy
