#ifndef TARNPLC_HOST_ROUTE_REPLIES_H_
#define TARNPLC_HOST_ROUTE_REPLIES_H_

#include <string>

#include "page/assets.h"

namespace httplib {
struct Response;
}  // namespace httplib

// What the HTTP host's route files share: the plain answers, and the
// cookies a request carries.

// 403, and nothing run.
void Forbid(httplib::Response& res);
void NotFound(httplib::Response& res);
void ServeAsset(const Asset& asset, httplib::Response& res);

// The value of cookie `name` in a Cookie header, or "" if it is not there.
std::string CookieValue(const std::string& header, const std::string& name);

#endif  // TARNPLC_HOST_ROUTE_REPLIES_H_
