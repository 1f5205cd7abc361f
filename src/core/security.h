// Passwords, signed tokens and permissions: who is calling and what the account may do.
#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/schema.h"
#include "core/http/request.h"

namespace pellory::security {

inline constexpr int kIterations = 120000;
inline constexpr int kTokenHours = 12;

// The accounts table: who may log in, with which role, weight tier and ticked permissions.
db::Table users_table();

// The 14 permission keys, in the order the account editor shows them.
const std::vector<std::string>& PERM_KEYS();
bool is_perm_key(const std::string& key);
// Label of a tier ("high" → "高权重"), or empty for anything else.
std::string weight_label(const std::string& weight);
bool is_weight(const std::string& weight);

std::string hash_password(const std::string& password, const std::string& salt = "");
bool verify_password(const std::string& password, const std::optional<std::string>& stored);

struct Payload {
  std::string sub, role, name;
  double exp = 0;
};
std::string create_token(const std::string& username, const std::string& role, const std::string& name,
                         int hours = kTokenHours);
// The payload of a valid, unexpired token; 401 otherwise.
Payload decode_token(const std::string& token);

// What resolve_perms needs of an account row.
struct AccountPerms {
  std::string role;
  std::optional<std::string> weight;
  std::optional<std::string> perms;  // stored JSON text of ticked keys
};
std::set<std::string> resolve_perms(const AccountPerms& account);

struct CurrentUser {
  std::string sub, role, name;
  double exp = 0;
  std::vector<std::string> perms;  // sorted
  std::optional<std::string> weight;
  bool can(const std::string& action) const;
};

// Who an endpoint admits beyond its permission key: the boss, the high weight tier, the warehouse and finance roles.
enum class Role { Boss, High, Warehouse, Finance };

bool is_boss(const std::string& role);
bool is_boss(const CurrentUser& user);
bool is_high(const CurrentUser& user);
// The mid and low weight tiers: counter and delivery staff, who book their own sales.
bool is_mid_or_low(const CurrentUser& user);
// 403 with the endpoint's own refusal text unless the user holds one of the roles.
void require_role(const CurrentUser& user, std::initializer_list<Role> roles, const std::string& text);

// Whether an account's stored pwd_changed means it still has its initial password (0, or NULL as at login).
bool on_initial_password(const std::optional<long long>& pwd_changed);

// The logged-in account behind the request's bearer token, read afresh from the database; 401 otherwise. An
// account still on its initial password is refused with 403: those passwords are the same in every installation.
CurrentUser get_current_user(const http::Request& req);
// get_current_user that lets an account on its initial password through: only for changing one's own password
// and reading who one is.
CurrentUser get_user_before_password_change(const http::Request& req);
// get_current_user, then the audit-account and permission checks; 403 when refused.
CurrentUser require(const http::Request& req, const std::string& action);

}  // namespace pellory::security
