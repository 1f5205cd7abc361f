// The water ticket ledger without the commit: balances, and sales, uses and refunds booked with the money they
// bring in or give back.
#pragma once

#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/services/bounds.h"

namespace pellory::services {

// Tickets sold minus used minus refunded over all time; reversal lines of voided orders count with their sign.
long long ticket_balance(db::Session& s, long long customer_id);

struct TicketIn {
  long long customer_id = 0;
  std::string direction;  // "issue", "use" or "refund"
  long long qty = 0;
  long long amount = 0;  // money of a sale or refund; its sign is ignored
  std::optional<std::string> day, remark;
};

struct TicketBooked {
  long long money = 0;                    // the money of the line; a sale or refund with money is also a payment
  std::optional<std::string> voucher_no;  // that payment's voucher
};

// Checks and writes one ticket line (and its payment), with the audit line; `login` and `name` are the caller's
// login and display names. `checked_qty` bounds the balance a sale leaves, as a quantity.
TicketBooked book_ticket(db::Session& s, const TicketIn& in, const std::string& login, const std::string& name,
                         const MoneyCheck& checked_qty);

}  // namespace pellory::services
