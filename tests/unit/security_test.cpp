/*
 * Pins the security helpers to fixed answers: password hashes, HMAC digests, ASCII-only JSON text,
 * login tokens, permission sets and the role check. The token test ties the pieces together,
 * rebuilding the header and signature from the crypto helpers and comparing them with what
 * create_token produced. It needs the secret in the environment before config::load() runs, since
 * the expected signature is computed with that same key. Refusals are compared by HTTP status and
 * message, so a change of wording fails here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config.h"
#include "core/crypto.h"
#include "core/http/errors.h"
#include "core/json_text.h"
#include "core/security.h"

using namespace pellory;

TEST(Security, PasswordHashFormat) {
  std::string a = security::hash_password("secret1");
  std::string b = security::hash_password("secret1");
  // 16 salt characters, the '$' and 64 hex digits of a 32-byte key make 81. Asserted, not
  // expected, so a shorter string stops the test before a[16] is read.
  ASSERT_EQ(a.size(), 81u);
  EXPECT_EQ(a[16], '$');
  // Without a salt argument each call gets its own salt, so equal passwords give different texts
  // and verify_password has to take the salt from the stored one.
  EXPECT_NE(a, b);
  EXPECT_TRUE(security::verify_password("secret1", a));
  EXPECT_TRUE(security::verify_password("secret1", b));
  EXPECT_FALSE(security::verify_password("secret2", a));
  // An account with no stored hash is refused with a plain false, not an exception.
  EXPECT_FALSE(security::verify_password("secret1", std::nullopt));
  // The salt text itself (not the bytes it stands for) salts the derivation.
  EXPECT_EQ(security::hash_password("pw", "0011223344556677"),
            "0011223344556677$" + crypto::to_hex(crypto::pbkdf2_sha256("pw", "0011223344556677", 120000, 32)));
}

// Known answers (RFC 4231 cases 1 and 2), alternating keys on one thread, and the same key again.
TEST(Security, HmacSha256KnownAnswers) {
  const std::string key1(20, '\x0b');
  // The keys run key1, "Jefe", key1, "Jefe". Any state kept from the previous key would spoil the
  // digest right after a switch, and the second round checks the way back to key1.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(crypto::to_hex(crypto::hmac_sha256(key1, "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(crypto::to_hex(crypto::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  }
  // Here the key stays the same between calls, so bytes left over from the previous message would
  // make the two equal digests differ.
  EXPECT_EQ(crypto::hmac_sha256("Jefe", "a"), crypto::hmac_sha256("Jefe", "a"));
  EXPECT_NE(crypto::hmac_sha256("Jefe", "a"), crypto::hmac_sha256("Jefe", "b"));
}

TEST(Security, AsciiJsonText) {
  nlohmann::ordered_json j = {{"sub", "admin"}, {"name", "老板"}, {"q", "a\"b\\\n😀"}, {"exp", 5}};
  // Keys keep their insertion order, and ", " and ": " carry a space. Characters beyond U+FFFF
  // become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which splits into d83d and de00.
  EXPECT_EQ(json_text::ascii(j),
            R"({"sub": "admin", "name": "\u8001\u677f", "q": "a\"b\\\n\ud83d\ude00", "exp": 5})");
  EXPECT_EQ(json_text::ascii(nlohmann::ordered_json::array({"outbound", "payment"})), R"(["outbound", "payment"])");
  EXPECT_EQ(json_text::ascii(nlohmann::ordered_json::array()), "[]");
}

TEST(Security, TokenPartsAndChecks) {
  setenv("KF_SECRET_KEY", "unit-test-key", 1);
  config::load();
  std::string token = security::create_token("admin", "boss", "老板");
  // The base64url alphabet has no dot, so the first and last dots bound the payload of a
  // three-part token.
  auto d1 = token.find('.'), d2 = token.rfind('.');
  EXPECT_EQ(token.substr(0, d1), crypto::base64url(R"({"alg": "HS256", "typ": "JWT"})"));
  std::string payload;
  ASSERT_TRUE(crypto::base64url_decode(token.substr(d1 + 1, d2 - d1 - 1), payload));
  // rfind with position 0 is a starts-with test. The expiry number depends on the clock, so the
  // comparison ends just before it.
  EXPECT_EQ(payload.rfind(R"({"sub": "admin", "role": "boss", "name": "\u8001\u677f", "exp": )", 0), 0u);
  // The signature covers the encoded header and payload with the dot between them, not the decoded
  // JSON.
  EXPECT_EQ(token.substr(d2 + 1), crypto::base64url(crypto::hmac_sha256("unit-test-key", token.substr(0, d2))));
  EXPECT_EQ(token.find('='), std::string::npos);
  EXPECT_EQ(security::decode_token(token).name, "老板");

  // Turns the outcome into one string: "accepted", or the status and message of the HttpError.
  auto refused = [](const std::string& t) {
    try {
      security::decode_token(t);
      return std::string("accepted");
    } catch (const http::HttpError& e) {
      return std::to_string(e.status) + " " + e.detail;
    }
  };
  std::string altered = token;
  // Changes the payload's third character to another letter of the alphabet. The payload begins
  // with {"s, encoded as "eyJ", so it becomes "eyA".
  altered[d1 + 3] = altered[d1 + 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(refused(altered), "401 登录状态无效，请重新登录");
  EXPECT_EQ(refused(token + ".x"), "401 登录状态无效，请重新登录");
  EXPECT_EQ(refused("garbage"), "401 登录状态无效，请重新登录");
  // A negative lifetime gives a properly signed token that has already run out, which must get its
  // own message instead of the invalid-login one.
  EXPECT_EQ(refused(security::create_token("admin", "boss", "x", -1)), "401 登录已过期，请重新登录");
  unsetenv("KF_SECRET_KEY");
}

TEST(Security, EffectivePermissions) {
  using P = std::set<std::string>;
  struct Case {
    security::AccountPerms account;
    P want;
  };
  // A readable list replaces the tier: ["payment"] yields payment, the ticket key it brings along,
  // and read. An empty list, broken JSON or a list with only unknown keys falls back to the tier
  // or role.
  const Case cases[] = {
      {{"boss", std::nullopt, std::nullopt}, {"*"}},
      {{"staff", "low", R"(["payment"])"}, {"payment", "ticket", "read"}},
      {{"staff", "low", "[]"}, {"read", "bucket", "outbound"}},
      {{"staff", "low", "not json"}, {"read", "bucket", "outbound"}},
      {{"staff", "mid", R"(["bogus"])"}, {"read", "stock", "bucket", "payment", "ticket", "outbound"}},
      {{"staff", std::nullopt, std::nullopt}, {"read"}},
      {{"staff", "unknown", std::nullopt}, {"read"}},
      {{"finance", std::nullopt, std::nullopt}, {"read", "ticket", "payment"}},
      {{"driver", std::nullopt, std::nullopt}, {"read", "deliver"}},
      {{"workshop", std::nullopt, ""}, {"loss", "read", "labor", "material", "production"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(security::resolve_perms(c.account), c.want) << c.account.role << " " << c.account.weight.value_or("-");
  auto all = security::resolve_perms({"staff", "audit", std::nullopt});
  EXPECT_EQ(all.size(), 15u);  // the 14 keys and "read"
  EXPECT_FALSE(all.count("boss"));
}

// The role rule reads the role the token carries and the weight tier the account has now.
TEST(Security, RoleRule) {
  using security::Role;
  struct Case {
    const char* role;
    std::optional<std::string> weight;
    // The array behind each list lives as long as cases, because cases is brace-initialised in
    // place. A Case copied elsewhere would not extend it.
    std::initializer_list<Role> admits;
    bool allowed;
  };
  // Role::High is met by the weight "high", not by a role name, and does not open a rule that
  // admits only Boss. A boss passes whatever the weight, and role names are case-sensitive.
  const Case cases[] = {
      {"boss", std::nullopt, {Role::Boss}, true},
      {"staff", "high", {Role::Boss}, false},
      {"staff", "high", {Role::Boss, Role::High}, true},
      {"staff", "mid", {Role::Boss, Role::High}, false},
      {"staff", std::nullopt, {Role::Boss, Role::High}, false},
      {"boss", "low", {Role::Boss, Role::High}, true},
      {"warehouse", "mid", {Role::Boss, Role::Warehouse}, true},
      {"warehouse", "high", {Role::Boss}, false},
      {"workshop", "mid", {Role::Boss, Role::Warehouse}, false},
      {"Boss", std::nullopt, {Role::Boss}, false},
  };
  for (const auto& c : cases) {
    security::CurrentUser u;
    u.role = c.role;
    u.weight = c.weight;
    SCOPED_TRACE(std::string(c.role) + "/" + c.weight.value_or("-"));
    if (c.allowed) {
      EXPECT_NO_THROW(security::require_role(u, c.admits, "仅老板可撤销"));
    } else {
      try {
        security::require_role(u, c.admits, "仅老板可撤销");
        ADD_FAILURE() << "admitted";
      } catch (const http::HttpError& e) {
        EXPECT_EQ(e.status, 403);
        EXPECT_EQ(e.detail, "仅老板可撤销");
      }
    }
  }
  security::CurrentUser high;
  high.role = "staff";
  high.weight = "high";
  EXPECT_TRUE(security::is_high(high));
  EXPECT_FALSE(security::is_boss(high));
}
