#pragma once
// What the sync engine needs from the backend, and nothing more. The backend client (HTTP,
// WebSocket, the signed-in session) implements it for the hosted backend; tests implement it in
// process. Rows travel as records in wire form: a pushed row is already encoded (writer and
// base_seq added, bookkeeping fields gone), and a pulled row comes as the backend sent it (the
// Repository normalises it on receipt).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/record.h"
#include "core/result.h"

namespace qm::sync {

// Every failure is an Error whose message is what the backend or the transport said. A backend
// that could not be reached at all says so with a message that isUnreachable() recognises.
bool isUnreachable(std::string_view message);

// A storage object path that names an object inside the bucket: relative, and no segment empty,
// "." or "..". Paths arrive in pulled rows, which anyone holding the account's token can write;
// one that could climb out of its folder is never turned into an address or a file name.
bool isSafeStoragePath(std::string_view path);

// The backend's answer to one pushed slice.
struct PushAnswer {
  struct Accepted {
    std::string id;
    std::int64_t serverSeq = 0;
  };
  struct Rejected {
    std::string id;
    std::string error;  // the backend's error code
  };
  std::vector<Accepted> accepted;
  std::vector<std::string> conflicts;  // ids whose backend copy changed since their base_seq
  std::vector<Rejected> rejected;      // absent in the answer = empty
};

// A live change-feed subscription; destroying it leaves the channel.
class FeedSubscription {
 public:
  virtual ~FeedSubscription() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Rows of a synced table with server_seq above the cursor, in ascending server_seq, at most
  // `limit` of them (fewer means the end).
  virtual Task<Result<std::vector<RecordPtr>>> pullPage(Kind kind, std::int64_t afterSeq,
                                                        int limit) = 0;
  // The current rows with these ids (at most 100 a call).
  virtual Task<Result<std::vector<RecordPtr>>> readRows(Kind kind,
                                                        std::vector<std::string> ids) = 0;
  // sync_push of at most 50 encoded rows.
  virtual Task<Result<PushAnswer>> push(Kind kind, std::vector<RecordPtr> rows) = 0;

  // Attachment bytes in storage, by object path ("<user id>/<attachment id>"). An upload
  // overwrites an existing object.
  virtual Task<Status> uploadObject(std::string path, std::string bytes) = 0;
  virtual Task<Result<std::string>> downloadObject(std::string path) = 0;
  virtual Task<Status> removeObjects(std::vector<std::string> paths) = 0;

  // Joins the change feed of the signed-in user (channel sync:<user id>, one postgres_changes
  // subscription per synced table). onChange runs on the interface thread for every change
  // event; its payload is not read. The subscription reconnects by itself while it lives.
  virtual std::unique_ptr<FeedSubscription> subscribeChanges(std::string userId,
                                                             std::function<void()> onChange) = 0;
};

}  // namespace qm::sync
