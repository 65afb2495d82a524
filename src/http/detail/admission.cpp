#include "http/detail/admission.hpp"

#include <algorithm>

#include "http/detail/session.hpp"

namespace korvane::http::detail {

bool Admission::Register(Session& session) {
  std::lock_guard lock(mu_);
  if (ShuttingDown()) return false;
  sessions_.push_back(&session);
  session.shared.open = true;
  ++open_;
  return true;
}

void Admission::Unregister(Session& session) {
  std::lock_guard lock(mu_);
  MarkClosedLocked(session);
  std::erase(sessions_, &session);
}

void Admission::MarkClosedLocked(Session& session) {
  if (!session.shared.open) return;
  session.shared.open = false;
  --open_;
}

void Admission::ConnectionClosed(Session& session) {
  std::lock_guard lock(mu_);
  MarkClosedLocked(session);
}

void Admission::Waiting(Session& session) {
  std::lock_guard lock(mu_);
  session.shared.waiting_since = std::chrono::steady_clock::now();
}

bool Admission::BeginAnswer(Session& session) {
  std::lock_guard lock(mu_);
  if (session.shared.evicted) return false;
  session.shared.phase = Session::Phase::kHandling;
  ++session.shared.answers;
  ++active_;
  return true;
}

void Admission::WriteProgress(Session& session) {
  std::lock_guard lock(mu_);
  session.shared.phase = Session::Phase::kWriting;
  session.shared.waiting_since = std::chrono::steady_clock::now();
}

void Admission::EndAnswer(Session& session) {
  {
    std::lock_guard lock(mu_);
    session.shared.phase = Session::Phase::kWaiting;
    session.shared.waiting_since = std::chrono::steady_clock::now();
    --active_;
  }
  cv_.notify_all();
}

// Keeps at most max_connections: beyond it the connection that has waited on its peer longest
// makes room (idle, still sending its request, or not reading its answer), those that have had
// an answer before those still waiting for their first, or the new one is closed when a handler
// runs for every connection. A client that never reads thus ages like an idle one, and a fresh
// probe outlives it even while a flood of newcomers keeps every slot busy.
Admission::Decision Admission::Admit() {
  Decision decision;
  std::lock_guard lock(mu_);
  if (ShuttingDown()) {
    decision.refuse = true;
    return decision;
  }
  if (open_ < max_connections_) return decision;
  // Connections already answered go first: a client that pipelines without reading has had
  // answers, a fresh probe has not, however briefly the others last moved.
  Session* oldest = nullptr;
  for (Session* s : sessions_) {
    if (!s->shared.open || s->shared.phase == Session::Phase::kHandling) continue;
    if (oldest == nullptr) {
      oldest = s;
      continue;
    }
    const bool served = s->shared.answers > 0;
    const bool oldest_served = oldest->shared.answers > 0;
    if (served != oldest_served ? served : s->shared.waiting_since < oldest->shared.waiting_since) {
      oldest = s;
    }
  }
  if (oldest != nullptr) decision.evict = oldest->weak_from_this().lock();
  if (decision.evict) {
    decision.evict->shared.evicted = true;
    MarkClosedLocked(*decision.evict);
  } else {
    decision.refuse = true;
  }
  return decision;
}

std::vector<std::shared_ptr<Session>> Admission::BeginShutdown() {
  std::vector<std::shared_ptr<Session>> live;
  std::lock_guard lock(mu_);
  shutting_down_.store(true, std::memory_order_release);
  for (Session* s : sessions_) {
    if (auto held = s->weak_from_this().lock()) live.push_back(std::move(held));
  }
  return live;
}

int Admission::WaitForAnswers(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [this] { return active_ == 0; });
  return active_;
}

}  // namespace korvane::http::detail
