#pragma once
// A Repository on virtual time with helpers to add pictures and to wait for the OCR worker
// thread, whose answers arrive in real time.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/repository_sync.h"
#include "support/core_fixture.h"

namespace qm::testing {

class OcrTest : public RepositoryTest {
 protected:
  std::string note(std::string_view title, std::string_view content = "") {
    return std::string(repo->createNote({{field::title, title}, {field::content, content}})->id());
  }

  std::string addPicture(const std::string& noteId, std::string name, std::string mime, Bytes bytes,
                         std::optional<std::int64_t> size = std::nullopt) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    auto added = runTask(io, repo->addAttachment(noteId,
                                                 FileData{std::move(name), std::move(mime),
                                                          size.value_or(n), std::move(bytes)},
                                                 std::nullopt));
    EXPECT_TRUE(added) << added.message();
    return added ? std::string((*added)->id()) : std::string();
  }

  // An attachment record whose bytes are on no device.
  std::string addPictureWithoutBytes(const std::string& noteId) {
    RecordPtr a = repo->base()
                      .set(field::note_id, noteId)
                      .set(field::file_name, "prom.png")
                      .set(field::mime, "image/png")
                      .set(field::size, 10)
                      .set(field::storage_path, "local/x")
                      .set(field::uploaded, false)
                      .build();
    const std::string id(a->id());
    repo->writeLocal(Kind::Attachments, {a});
    return id;
  }

  std::optional<std::string> ocrText(const std::string& id) {
    RecordPtr a = repo->get(Kind::Attachments, id);
    if (!a || a->isNull(field::ocr_text)) return std::nullopt;
    return std::string(a->str(field::ocr_text));
  }

  // Runs ready work until pred holds; false after the time-out (real time: the worker thread
  // and the store thread answer on their own).
  bool waitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      scheduler.runReady();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Gives other threads a moment and runs what they handed back, for checks that something
  // did not happen.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      scheduler.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    scheduler.runReady();
  }
};

}  // namespace qm::testing
