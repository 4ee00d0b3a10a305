#pragma once
// A device's named-lock service: exclusive locks shared by all pages of one browser, the way a
// browser's own lock manager serves the windows of one origin. Requests never wait: a lock is
// granted at once or refused; a stealing request takes it from its holder, whose loss callback
// runs before the steal returns.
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

  // A fresh identity for one requester (a page).
  HolderId newHolder() { return nextHolder_++; }

  // Granted: the lock is the holder's until released, released by releaseAll, or stolen (then
  // onLost runs). A held lock is refused to IfAvailable requests, the same holder's included.
  bool request(const std::string& name, HolderId holder, Mode mode, std::function<void()> onLost);
  void release(std::string_view name, HolderId holder);
  // Everything the holder has (a page that went away).
  void releaseAll(HolderId holder);
  std::optional<HolderId> holderOf(std::string_view name) const;

 private:
  struct Held {
    HolderId holder;
    std::function<void()> onLost;
  };
  std::map<std::string, Held, std::less<>> held_;
  HolderId nextHolder_ = 1;
};

}  // namespace qm
