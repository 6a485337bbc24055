// The login of the page's accounts: GET /login, POST /login, POST /logout
// (http_host.h).
#include <httplib.h>

#include "account/accounts.h"
#include "host/http_host.h"
#include "host/login_form.h"
#include "host/route_replies.h"
#include "page/assets.h"

void HttpHost::AddLoginRoutes() {
  server_->Get("/login", [](const httplib::Request&, httplib::Response& res) {
    std::optional<Asset> asset = FindAsset("/login.html");
    if (!asset) return NotFound(res);
    res.set_header("Cache-Control", "no-store");
    ServeAsset(*asset, res);
  });
  server_->Post("/login", [this](const httplib::Request& req, httplib::Response& res) { Login(req, res); });
  server_->Post("/logout", [this](const httplib::Request& req, httplib::Response& res) {
    if (!OriginAllowed(req)) return Forbid(res);
    const std::string token = CookieValue(req.get_header_value("Cookie"), session_cookie_name_);
    // A logout without a cookie closes nothing but still clears the cookie and redirects, so
    // repeating it does no harm.
    if (!token.empty()) sessions_->Close(token);
    // Max-Age=0 makes the browser drop the cookie. Name and Path have to match those set in Login,
    // or the old cookie would stay.
    res.set_header("Set-Cookie", session_cookie_name_ + "=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    res.set_redirect("/login", 303);
  });
}

void HttpHost::Login(const httplib::Request& req, httplib::Response& res) {
  // A form another site posts here carries that site's Origin.
  if (!OriginAllowed(req)) return Forbid(res);
  const LoginForm form = ParseLoginForm(req.body);
  const std::string& address = req.remote_addr;
  res.set_header("Cache-Control", "no-store");
  // Back to the login, which keeps the page the browser came from.
  auto back = [&res, &form](const char* why, int64_t wait_ms) {
    std::string query = std::string("e=") + why;
    // Rounds up to whole seconds, so the browser is not told to come back too early: 1500 ms gives
    // (1500 + 999) / 1000 = 2. No wait adds no "s".
    if (wait_ms > 0) query += "&s=" + std::to_string((wait_ms + 999) / 1000);
    res.set_redirect(LoginAddress(form.to, query), 303);
  };
  int64_t wait_ms = 0;
  // The guard is asked before the accounts are read and a password is checked, so a refused try
  // costs neither.
  switch (login_guard_->Admit(form.name, address, &wait_ms)) {
    case LoginGuard::Verdict::kAddressWaits:
      return back("wait", wait_ms);
    case LoginGuard::Verdict::kAccountLocked:
      return back("locked", wait_ms);
    case LoginGuard::Verdict::kTry:
      break;
  }
  std::string error;
  std::vector<Account> accounts;
  // If the accounts cannot be read the list stays empty, and the name is handled below as no
  // account. `account` points into this vector, which must not change while it is used.
  if (!accounts_folder_.empty()) accounts = ReadAccounts(accounts_folder_, &error).value_or(accounts);
  const Account* account = nullptr;
  for (const Account& a : accounts) {
    if (a.name == form.name) account = &a;
  }
  // A name that is no account takes as long as a wrong password.
  const bool right =
      account ? PasswordMatches(account->hash, form.password) : PasswordMatchesNoAccount(form.password);
  if (!right) {
    // An unknown name and a wrong password are counted alike and get the same "wrong", so the
    // answer does not tell which it was.
    login_guard_->Failed(form.name, address);
    return back("wrong", 0);
  }
  login_guard_->Succeeded(form.name, address);
  const std::string token = sessions_->Open(Session{account->name, account->role, account->hash});
  // An empty token means no session was opened, so no cookie may be set.
  if (token.empty()) {
    res.status = 500;
    return res.set_content("no random numbers\n", "text/plain; charset=utf-8");
  }
  res.set_header("Set-Cookie", session_cookie_name_ + "=" + token + "; Path=/; HttpOnly; Secure; SameSite=Strict");
  res.set_redirect(ReturnPath(form.to), 303);
}
