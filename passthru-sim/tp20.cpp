// A VW TP 2.0 module working frame by frame: channel set-up, parameters,
// acknowledgements, segmented answers, channel tests and disconnect.

#include "vehicle.h"

namespace sim {

// Plays one TP 2.0 module against the tester's CAN frames. onFrame answers set-up requests on the
// setup id and control opcodes on the module's tx id, and passes data frames to onData once a
// parameters exchange has opened the channel. onData gathers payload until a last frame, strips
// the two-byte length and calls answer, which cuts each step into sequenced frames. Each frame's
// time is a running millisecond offset advanced by gapMs_. A waiting channel test parks the rest
// of an answer in held_ until the tester replies.
void Tp20Endpoint::sendFrame(Emissions& out, int& atMs, const Bytes& frame) const {
  atMs += gapMs_;
  out.push_back(Emission{atMs, 0, withId(m_->rx, frame), 0});
}

Emissions Tp20Endpoint::onFrame(uint32_t id, const Bytes& f) {
  Emissions out;
  int at = 0;
  if (f.empty()) return out;
  const Tp20Module& m = *m_;

  if (id == tp20::kSetupId) {
    if (f.size() < 2 || f[0] != m.address || f[1] != tp20::kSetupRequest) return out;
    if (m.setup == Tp20Module::Setup::Silent) return out;
    // The answer goes out on the setup id plus the module address.
    uint32_t answerId = tp20::kSetupId + m.address;
    if (m.setup == Tp20Module::Setup::Refuse) {
      phase_ = Phase::Closed;
      out.push_back(Emission{gapMs_, 0, withId(answerId, {0x00, tp20::kSetupRefused, 0, 0, 0, 0, 0x01}), 0});
      return out;
    }
    *this = Tp20Endpoint(m, gapMs_);
    phase_ = Phase::SetUp;
    // Each id goes out as its low byte, then its top three bits, so an rx of 0x3A5 is sent as
    // 0xA5, 0x03.
    Bytes answer = {0x00,         tp20::kSetupAccepted, uint8_t(m.rx), uint8_t((m.rx >> 8) & 0x07),
                    uint8_t(m.tx), uint8_t((m.tx >> 8) & 0x07), 0x01};
    out.push_back(Emission{gapMs_, 0, withId(answerId, answer), 0});
    return out;
  }

  if (id != m.tx || phase_ == Phase::Closed) return out;
  uint8_t op = f[0];
  // Opcodes below the first control opcode are data frames, which count only after parameters have
  // opened the channel.
  if (op < tp20::kFirstControlOpcode) return phase_ == Phase::Open ? onData(f) : out;
  switch (op) {
    case tp20::kParametersRequest:
      if (!m.answerParameters) break;
      phase_ = Phase::Open;
      sendFrame(out, at, {tp20::kParametersAnswer, tp20::kParameters[0], tp20::kParameters[1], tp20::kParameters[2],
                          tp20::kParameters[3], tp20::kParameters[4]});
      break;
    case tp20::kParametersAnswer:  // the tester answered a channel test
      if (awaitingTestAnswer_) {
        awaitingTestAnswer_ = false;
        // out is still empty here, so the swap both releases the held frames and empties held_.
        // Their times were stored relative to the channel test, so they follow this write.
        out.swap(held_);
      }
      break;
    case tp20::kDisconnect:
      phase_ = Phase::Closed;
      if (m.answerDisconnect) sendFrame(out, at, {tp20::kDisconnect});
      break;
    default:  // acknowledgements and anything else: nothing to do
      break;
  }
  return out;
}

Emissions Tp20Endpoint::onData(const Bytes& f) {
  const Tp20Module& m = *m_;
  Emissions out;
  int at = 0;
  uint8_t kind = f[0] >> 4, seq = f[0] & 0x0F;
  incoming_.insert(incoming_.end(), f.begin() + 1, f.end());
  // Requests are numbered from 1; noAck, silentFor and disconnectAt are keyed by that number.
  int number = requests_ + 1;
  bool ackWanted = kind == tp20::kMoreAckWanted || kind == tp20::kLastAckWanted;
  // The ack carries the next sequence, so 0x0F wraps to 0x00.
  if (ackWanted && m.noAck.count(number) == 0) sendFrame(out, at, {uint8_t(tp20::kAck | ((seq + 1) & 0x0F))});
  if (kind != tp20::kLastAckWanted && kind != tp20::kLastNoAck) return out;

  requests_ = number;
  Bytes message;
  message.swap(incoming_);
  if (message.size() < tp20::kLengthBytes) return out;
  size_t declared = size_t(message[0]) << 8 | message[1];
  // The declared length is clamped to what arrived, and bytes past it are dropped: 00 05 22 F1 90
  // yields 22 F1 90.
  size_t size = std::min(declared, message.size() - tp20::kLengthBytes);
  Bytes request(message.begin() + tp20::kLengthBytes, message.begin() + tp20::kLengthBytes + size);
  if (request.empty() || m.silentFor.count(number)) return out;
  if (m.disconnectAt.count(number)) {
    phase_ = Phase::Closed;
    sendFrame(out, at, {tp20::kDisconnect});
    return out;
  }
  Emissions answer = this->answer(request, at);
  out.insert(out.end(), answer.begin(), answer.end());
  return out;
}

Emissions Tp20Endpoint::answer(const Bytes& request, int startMs) {
  const Tp20Module& m = *m_;
  std::vector<Step> steps;
  if (const auto* script = scripted(m.answers, request)) steps = *script;
  else steps = unscripted(m.unknown, m.delayMs, request);

  Emissions out;
  Emissions* sink = &out;  // becomes held_ once a channel test waits for its answer
  int at = startMs;
  int frames = 0;
  // requests_ already holds this request's number, which onData set before calling.
  bool testHere = m.channelTest && m.channelTest->request == requests_;
  auto emit = [&](uint32_t id, const Bytes& frame) {
    sink->push_back(Emission{sink == &held_ ? at - heldBaseMs_ : at, 0, withId(id, frame), 0});
  };

  for (const Step& step : steps) {
    at += step.delayMs;
    // declaredLength, when given, replaces the real data size in the two-byte prefix.
    size_t length = step.declaredLength ? *step.declaredLength : step.data.size();
    Bytes message = {uint8_t(length >> 8), uint8_t(length)};
    message.insert(message.end(), step.data.begin(), step.data.end());
    for (size_t pos = 0; pos < message.size(); pos += tp20::kFramePayload) {
      size_t n = std::min(tp20::kFramePayload, message.size() - pos);
      bool last = pos + n == message.size();
      uint8_t kind = last ? tp20::kLastAckWanted : m.ackMiddleFrames ? tp20::kMoreAckWanted : tp20::kMoreNoAck;
      Bytes frame;
      frame.reserve(1 + n);
      frame.push_back(uint8_t(kind << 4 | txSeq_));
      frame.insert(frame.end(), message.begin() + pos, message.begin() + pos + n);
      txSeq_ = (txSeq_ + 1) & 0x0F;
      at += gapMs_;
      emit(m.rx, frame);
      for (const NoiseFrame& noise : m.noise) emit(noise.id, noise.data);
      // frames counts data frames across all steps of this answer, so afterFrame may fall inside
      // any step.
      if (testHere && ++frames == m.channelTest->afterFrame) {
        at += gapMs_;
        emit(m.rx, {tp20::kChannelTest});
        if (m.channelTest->wait) {
          held_.clear();
          sink = &held_;
          heldBaseMs_ = at;
          awaitingTestAnswer_ = true;
        }
      }
    }
  }
  return out;
}

}  // namespace sim
