#include "session/json_file_storage.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qm {

JsonFileStorage::JsonFileStorage(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) {
    std::cerr << "[storage] unreadable " << file_.string() << ", starting empty\n";
    return;
  }
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_string()) values_.emplace(key, value.get<std::string>());
  }
}

std::optional<std::string> JsonFileStorage::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Status JsonFileStorage::set(std::string_view key, std::string value) {
  values_.insert_or_assign(std::string(key), std::move(value));
  return save();
}

Status JsonFileStorage::remove(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  values_.erase(it);
  return save();
}

Status JsonFileStorage::save() const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : values_) object[key] = value;
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  const std::filesystem::path temp = file_.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return Status::failure("cannot write " + temp.string());
    out << text;
    out.flush();
    if (!out) return Status::failure("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, file_, ec);
  if (ec) return Status::failure("cannot replace " + file_.string() + ": " + ec.message());
  return {};
}

}  // namespace qm
