// The one wait: gathering the sources' descriptors and deadlines, the single
// blocking poll(), and serving the sources afterwards.
#include "machine/wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace graffito {
namespace {

// poll()'s timeout for the time left: rounded up so that the wait never
// ends before its deadline, and capped where the int runs out.
int TimeoutMillis(int64_t left_us) {
  if (left_us == kNoDeadline) return -1;
  if (left_us <= 0) return 0;
  return static_cast<int>(std::min<int64_t>((left_us + 999) / 1000, 1 << 30));
}

}  // namespace

size_t WaitSet::Add(int fd, short events) {
  if (fd < 0) return kNone;
  fds_.push_back({fd, events, 0});
  return fds_.size() - 1;
}

short WaitSet::Seen(size_t slot) const { return slot < fds_.size() ? fds_[slot].revents : 0; }

CallEndWatch::CallEndWatch(std::vector<pollfd> fds, std::function<bool()> ended)
    : ended_(std::move(ended)) {
  fds_.reserve(fds.size());
  for (const pollfd& p : fds) fds_.emplace_back(p.fd, p.events);
}

void CallEndWatch::AddFds(WaitSet& set) {
  for (DescriptorWait& d : fds_) d.AddFds(set);
}

bool CallEndWatch::Serve(const WaitSet& set, int64_t now_us) {
  bool may_end = false;
  for (DescriptorWait& d : fds_) may_end = d.Serve(set, now_us) || may_end;
  return may_end && ended_ && ended_();
}

int64_t EarliestDeadline(std::span<WaitSource* const> sources, int64_t now_us, int64_t until_us) {
  int64_t due = until_us;
  for (WaitSource* s : sources) due = std::min(due, s->NextDeadline(now_us));
  return due;
}

bool BlockOnce(std::span<WaitSource* const> sources, WaitSet& set, int64_t until_us,
               const std::function<int64_t()>& now_us) {
  set.Clear();
  for (WaitSource* s : sources) s->AddFds(set);
  const int64_t due = EarliestDeadline(sources, now_us(), until_us);
  const int64_t left = due == kNoDeadline ? kNoDeadline : due - now_us();
  std::vector<pollfd>& fds = set.Fds();
  if (::poll(fds.empty() ? nullptr : fds.data(), fds.size(), TimeoutMillis(left)) < 0) {
    for (pollfd& p : fds) p.revents = 0;  // a signal: nothing is known to be ready
  }
  const int64_t now = now_us();
  bool any = false;
  for (WaitSource* s : sources) any = s->Serve(set, now) || any;
  return any;
}

short StateNow(int fd, short events) {
  pollfd p{fd, events, 0};
  return fd >= 0 && ::poll(&p, 1, 0) > 0 ? p.revents : 0;
}

bool LookNow(WaitSet& set) {
  std::vector<pollfd>& fds = set.Fds();
  if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0) return true;
  for (pollfd& p : fds) p.revents = 0;
  return false;
}

int64_t SteadyWaiter::NowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SteadyWaiter::WaitUntil(std::span<WaitSource* const> sources, int64_t until_us) {
  BlockOnce(sources, set_, until_us, [this] { return NowMicros(); });
}

}  // namespace graffito
