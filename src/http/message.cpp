/*
 * Compares header names by letter-insensitive equality over a plain list, looks up context values
 * and route parameters, and splits a request target into path and query. Headers live in one
 * vector, so replacing a field means erasing its matches and then appending. Lookups hand out
 * pointers or views into the stored values rather than copies.
 */
#include "http/message.hpp"

#include <algorithm>
#include <cctype>

namespace korvane::http {
namespace {

bool Iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: tolower() on a negative char is undefined, and bytes above 127 are
           // negative where char is signed.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void Headers::Set(std::string_view name, std::string value) {
  Erase(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return Iequals(f.first, name); });
}

std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    // The view points into fields_, so changing the headers can leave it dangling.
    if (Iequals(f.first, name)) return std::string_view(f.second);
  }
  return std::nullopt;
}

const std::any* Context::Find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::string_view Request::Param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

Request Request::Make(std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  // rest views req.target, which must stay unchanged until path and query are copied out.
  std::string_view rest = req.target;
  // Absolute form (proxies send it): drop scheme and authority, keep the path.
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos && !rest.starts_with('/')) {
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find_first_of("/?");
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    req.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  req.path = rest.empty() ? "/" : std::string(rest);
  return req;
}

Response Response::Text(int status, std::string body, std::string content_type) {
  Response res;
  res.status = status;
  res.headers.Set("Content-Type", std::move(content_type));
  res.body = std::move(body);
  return res;
}

}  // namespace korvane::http
