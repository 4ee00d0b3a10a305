#pragma once
// Expected failures travel as values between modules; exceptions are reserved for bugs.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qm {

struct Error {
  std::string message;
  // A stable name for the kind of failure where a caller must tell kinds apart (the bridge's
  // error codes); empty where the message is all there is.
  std::string code = {};
};

class Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e)) {}  // NOLINT: implicit by design
  static Status failure(std::string message) { return Status(Error{std::move(message)}); }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const {
    static const std::string empty;
    return error_ ? error_->message : empty;
  }
  const std::string& code() const {
    static const std::string empty;
    return error_ ? error_->code : empty;
  }

 private:
  std::optional<Error> error_;
};

template <class T>
class Result {
 public:
  // Asio's co_spawn needs a default value for the failure path; it reads as an error.
  Result() : v_(Error{"no result"}) {}
  Result(T value) : v_(std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& message() const {
    static const std::string empty;
    return ok() ? empty : std::get<1>(v_).message;
  }
  const std::string& code() const {
    static const std::string empty;
    return ok() ? empty : std::get<1>(v_).code;
  }
  Status status() const { return ok() ? Status() : Status(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace qm
