#pragma once
// A device's named-lock service: exclusive locks shared by all pages of one browser, the way a
// browser's own lock manager serves the windows of one origin. Requests never wait: a lock is
// granted at once or refused; a stealing request takes it from its holder, whose loss callback
// runs before the lock changes hands. A holder that registered a hand-over is asked first and
// keeps the lock until it hands over (it saves its last edits meanwhile): the steal is pending
// until then, and the stealer is told by its grant callback.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class LockService {
 public:
  using HolderId = std::uint64_t;
  enum class Mode { IfAvailable, Steal };
  enum class Outcome { Granted, Refused, Pending };
  // Asked of a holder before its lock is stolen; it calls handOver (once is enough) when ready.
  using HandOver = std::function<void(std::function<void()> handOver)>;

  struct Callbacks {
    std::function<void()> onLost;     // the lock was taken away (or a pending steal was beaten)
    std::function<void()> onGranted;  // a pending steal completed
    HandOver onHandOver;              // empty: the lock is taken at once
  };

  // A fresh identity for one requester (a page).
  HolderId newHolder() { return nextHolder_++; }

  // Granted: the lock is the holder's until released, released by releaseAll, or stolen (then
  // onLost runs). A held lock is refused to IfAvailable requests, the same holder's included.
  Outcome request(const std::string& name, HolderId holder, Mode mode, Callbacks callbacks);
  // Also withdraws the holder's pending steal of the name.
  void release(std::string_view name, HolderId holder);
  // Everything the holder has or waits for (a page that went away).
  void releaseAll(HolderId holder);
  std::optional<HolderId> holderOf(std::string_view name) const;

 private:
  struct Held {
    HolderId holder;
    Callbacks callbacks;
  };
  void complete(const std::string& name, std::uint64_t ticket);

  std::map<std::string, Held, std::less<>> held_;
  // A steal waiting for the holder's hand-over, by lock name.
  struct Waiting {
    Held next;
    std::uint64_t ticket;
  };
  std::map<std::string, Waiting, std::less<>> waiting_;
  HolderId nextHolder_ = 1;
  std::uint64_t nextTicket_ = 1;
};

}  // namespace qm
