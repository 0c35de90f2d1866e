// UDS modules on ISO 15765: scripted answers, the coding identifier, and the
// default answer for requests the script does not name.

#include "vehicle.h"

namespace sim {

bool udsListens(const UdsModule& module, const Link& link, uint32_t requestId) {
  bool wants29 = module.request > kMaxStandardId;
  bool is29 = (link.flags & CAN_29BIT_ID) != 0;
  return link.proto == ISO15765 && link.baud == module.baud && wants29 == is29 && requestId == module.request;
}

// The built-in answers for the coding identifier: read gives the value,
// write replaces it. Nothing when the request is not about the coding.
static std::optional<Bytes> codingAnswer(const UdsModule& module, std::optional<Bytes>& coding, const Bytes& req) {
  if (!coding || req.size() < 3) return std::nullopt;
  uint8_t hi = uint8_t(module.codingDid >> 8), lo = uint8_t(module.codingDid);
  if (req[1] != hi || req[2] != lo) return std::nullopt;
  if (req[0] == diag::kReadDataByIdentifier && req.size() == 3) {
    Bytes answer = {uint8_t(diag::kReadDataByIdentifier + diag::kPositiveOffset), hi, lo};
    answer.insert(answer.end(), coding->begin(), coding->end());
    return answer;
  }
  if (req[0] == diag::kWriteDataByIdentifier && req.size() > 3) {
    coding->assign(req.begin() + 3, req.end());
    return Bytes{uint8_t(diag::kWriteDataByIdentifier + diag::kPositiveOffset), hi, lo};
  }
  return std::nullopt;
}

Emissions udsAnswer(const UdsModule& module, std::optional<Bytes>& coding, const Bytes& request) {
  std::vector<Step> steps;
  if (const auto* script = scripted(module.answers, request)) {
    steps = *script;
  } else if (auto answer = codingAnswer(module, coding, request)) {
    steps.push_back(Step{module.delayMs, *answer, std::nullopt});
  } else {
    steps = unscripted(module.unknown, module.delayMs, request);
  }
  Emissions out;
  for (Emission& e : stepsToEmissions(steps, 0, [&](const Step& s, int at) {
         return Emission{at, 0, withId(module.response, s.data), module.request};
       })) {
    // A real driver may announce a multi-frame answer by its first frame.
    if (module.firstFrameIndication && e.data.size() > kIdBytes + 7)
      out.push_back(Emission{e.atMs, START_OF_MESSAGE, withId(module.response, {}), module.request});
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace sim
