/*
 * Gives a short-locate status its two spellings and turns requests and quotes into JSON or debug
 * text. The status switches are written out here, while the serialize and debug functions only
 * forward to the shared record functions, which work from the RecordInfo tables in the header. A
 * new record field therefore needs a table entry there, not a change here.
 */
#include "core/records/short_locate.hpp"

namespace morvalen::core {

std::string_view short_locate_status_text(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending:
      return "PENDING";
    case ShortLocateStatus::Quoted:
      return "QUOTED";
    case ShortLocateStatus::Accepted:
      return "ACCEPTED";
    case ShortLocateStatus::Declined:
      return "DECLINED";
    case ShortLocateStatus::Expired:
      return "EXPIRED";
    case ShortLocateStatus::Failed:
      return "FAILED";
  }
  // Reached only by a value outside the six enumerators, such as one cast from 9, which then reads
  // as pending.
  return "PENDING";
}

std::string_view short_locate_status_name(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  return "Pending";
}

void serialize_short_locate_request(const ShortLocateRequest& request, std::string& out) {
  write_record(out, request);
}
std::string serialize_short_locate_request(const ShortLocateRequest& request) {
  return record_to_json_text(request);
}
nlohmann::json serialize_short_locate_request_value(const ShortLocateRequest& request) {
  return record_to_json_value(request);
}
std::string debug_text(const ShortLocateRequest& request) {
  return record_debug_text(request);
}
std::string debug_text(const ShortLocateQuote& quote) {
  return record_debug_text(quote);
}

}  // namespace morvalen::core
