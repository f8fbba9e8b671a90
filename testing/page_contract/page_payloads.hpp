#pragma once
// The payloads the back end hands to the page, written by the back end's own writers from fixed
// sample values: every event with the window it goes to, and every answer the page reads. The
// page's tests read these texts, so a change of shape on either side is caught.

#include <string>
#include <vector>

namespace morvalen::testing::page_contract {

struct PagePayload {
  std::string file;    // file name of the fixture, e.g. "depth-update.l2.json"
  std::string kind;    // "event" or "answer"
  std::string name;    // the event or command name
  std::string target;  // events: the window label, or "*" for every window; answers: empty
  std::string json;    // the payload text exactly as sent
};

std::vector<PagePayload> page_payloads();

// The index of the fixtures: one entry per payload, without the texts.
std::string index_json(const std::vector<PagePayload>& payloads);

}  // namespace morvalen::testing::page_contract
