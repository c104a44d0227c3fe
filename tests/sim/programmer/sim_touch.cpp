/*
 * Answers the touch commands through handlers registered on a SimProgrammer, which all work on one
 * shared TouchTarget. A successful connect sets the flag that the other handlers, disconnect
 * aside, check before they give out or change target data. Request fields are decoded ahead of
 * that check, so stray bytes are recorded as errors even while disconnected. Recording an error
 * does not by itself change the answer.
 */
#include "tests/sim/programmer/sim_touch.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

// 30 two-byte values behind a 3-byte header take 63 of the report's 64 bytes.
constexpr std::size_t kMaxBatch = 30;
constexpr std::size_t kMaxNumbers = 61;

void PutU16(Report& r, std::size_t at, std::uint16_t v) {
  r[at] = std::uint8_t(v);
  r[at + 1] = std::uint8_t(v >> 8);
}

// A batched read: request (first, count); reply count k, then k values low byte first.
SimProgrammer::Handler BatchHandler(std::shared_ptr<TouchTarget> t, std::uint8_t command,
                                    std::vector<std::uint16_t> TouchTarget::*values, const char* name) {
  return [t, command, values, name](SimProgrammer::Call& c) {
    const std::uint8_t first = c.in.U8();
    const std::uint8_t n = c.in.U8();
    c.in.End();
    const std::vector<std::uint16_t>& v = (*t).*values;
    // These two checks only record the error; the count is cut to what can be answered further
    // down.
    if (n == 0 || n > kMaxBatch) c.in.Error(std::string(name) + ": batch of " + std::to_string(n));
    if (first + n > v.size()) c.in.Error(std::string(name) + ": batch past the channel list");
    if (!t->connected) return SimProgrammer::Answer(command, status::kNotConnected);
    // Only the batch's first position counts: with failBatchFrom at 30, a batch of 20 from 20
    // still succeeds and one from 30 fails. A negative setting turns this off.
    if (t->failBatchFrom >= 0 && first >= t->failBatchFrom) return SimProgrammer::Answer(command, t->failStatus);
    Report r = SimProgrammer::Answer(command, status::kOk);
    // A start past the list yields 0, which also keeps the unsigned subtraction from wrapping.
    // With 40 values, first 28 and n 30, 12 remain; a batchLimit of 5 then cuts that to 5.
    std::size_t k = first < v.size() ? std::min<std::size_t>(n, v.size() - first) : 0;
    k = std::min<std::size_t>({k, std::size_t(std::max(t->batchLimit, 0)), kMaxBatch});
    r[2] = std::uint8_t(k);
    for (std::size_t i = 0; i < k; ++i) PutU16(r, 3 + 2 * i, v[first + i]);
    return r;
  };
}

}  // namespace

// Rebuilds the four lists together so that one position indexes them all; the other fields,
// connected included, keep their values. Position 3 gets threshold 103, baseline 2030 and raw
// 2020. Numbers are cut to a byte, so they wrap after 255.
void TouchTarget::Fill(int n, int firstNumber) {
  numbers.clear();
  thresholds.clear();
  baselines.clear();
  raw.clear();
  for (int i = 0; i < n; ++i) {
    numbers.push_back(std::uint8_t(firstNumber + i));
    thresholds.push_back(std::uint16_t(100 + i));
    baselines.push_back(std::uint16_t(2000 + 10 * i));
    raw.push_back(std::uint16_t(1990 + 10 * i));
  }
}

SimTouchBridge::SimTouchBridge(SimProgrammer& programmer)
    : programmer_(programmer), target_(std::make_shared<TouchTarget>()) {
  // Handlers hold their own shared_ptr, so the target lives as long as the programmer keeps them.
  auto t = target_;

  programmer.SetHandler(cmd::kTdConnect, [t](SimProgrammer::Call& c) {
    c.in.End();
    if (!t->present) return SimProgrammer::Answer(cmd::kTdConnect, status::kFailed);
    t->connected = true;
    // Each new connection goes through the not-ready answers again.
    t->stateQueries = 0;
    if (t->powerOnConnect) c.state.powered = true;
    Report r = SimProgrammer::Answer(cmd::kTdConnect, status::kOk);
    r[2] = t->connectResult;
    return r;
  });

  programmer.SetHandler(cmd::kTdDisconnect, [t](SimProgrammer::Call& c) {
    c.in.End();
    t->connected = false;
    return SimProgrammer::Answer(cmd::kTdDisconnect, status::kOk);
  });

  programmer.SetHandler(cmd::kTdState, [t](SimProgrammer::Call& c) {
    c.in.End();
    if (!t->connected) return SimProgrammer::Answer(cmd::kTdState, status::kNotConnected);
    Report r = SimProgrammer::Answer(cmd::kTdState, status::kOk);
    // The count is compared before it is raised: with readyAfterStateQueries at 2 the answers are
    // 0, 0, then 1 until the next connect.
    r[2] = t->stateQueries++ >= t->readyAfterStateQueries ? 1 : 0;
    return r;
  });

  programmer.SetHandler(cmd::kTdCount, [t](SimProgrammer::Call& c) {
    c.in.End();
    if (!t->connected) return SimProgrammer::Answer(cmd::kTdCount, status::kNotConnected);
    Report r = SimProgrammer::Answer(cmd::kTdCount, status::kOk);
    r[2] = std::uint8_t(t->numbers.size());
    return r;
  });

  programmer.SetHandler(cmd::kTdRef, [t](SimProgrammer::Call& c) {
    c.in.End();
    if (!t->connected) return SimProgrammer::Answer(cmd::kTdRef, status::kNotConnected);
    Report r = SimProgrammer::Answer(cmd::kTdRef, status::kOk);
    PutU16(r, 2, t->refBaseline);
    PutU16(r, 4, t->refCurrent);
    return r;
  });

  programmer.SetHandler(cmd::kTdKeys, [t](SimProgrammer::Call& c) {
    c.in.End();
    if (!t->connected) return SimProgrammer::Answer(cmd::kTdKeys, status::kNotConnected);
    // Runs before the flags are copied, so what the hook changes shows in this very answer. It is
    // inside a handler, where the programmer's lock is held, so the hook must use the target it is
    // given and not call With.
    if (t->onKeysRead) t->onKeysRead(*t);
    Report r = SimProgrammer::Answer(cmd::kTdKeys, status::kOk);
    // Low byte first: flag 10 is bit 2 of answer byte 3.
    for (int i = 0; i < 8; ++i) r[2 + i] = std::uint8_t(t->keys >> (8 * i));
    return r;
  });

  programmer.SetHandler(cmd::kTdBaselines, BatchHandler(t, cmd::kTdBaselines, &TouchTarget::baselines,
                                                        "ID_TD_GetBaselineData"));
  programmer.SetHandler(cmd::kTdRaw, BatchHandler(t, cmd::kTdRaw, &TouchTarget::raw, "ID_TD_GetRawData"));
  programmer.SetHandler(cmd::kTdThresholds, BatchHandler(t, cmd::kTdThresholds, &TouchTarget::thresholds,
                                                         "ID_TD_GetThresholdData"));

  programmer.SetHandler(cmd::kTdSetThresholds, [t](SimProgrammer::Call& c) {
    if (c.in.U8() != 0) c.in.Error("ID_TD_SetThresholdData: the values do not start at channel 0");
    const std::uint8_t n = c.in.U8();
    if (n > kMaxBatch) c.in.Error("ID_TD_SetThresholdData of " + std::to_string(n) + " values");
    std::vector<std::uint16_t> values;
    // Reads at most 30 values whatever the count says; End then reports nonzero bytes left over.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, kMaxBatch); ++i) values.push_back(c.in.U16());
    c.in.End();
    if (!t->connected) return SimProgrammer::Answer(cmd::kTdSetThresholds, status::kNotConnected);
    // Kept as sent, including values past the channel list, which the loop below drops. A write
    // refused for lack of a connection is not kept.
    t->thresholdWrites.push_back(values);
    for (std::size_t i = 0; i < values.size() && i < t->thresholds.size(); ++i) t->thresholds[i] = values[i];
    return SimProgrammer::Answer(cmd::kTdSetThresholds, status::kOk);
  });

  programmer.SetHandler(cmd::kTdNumbers, [t](SimProgrammer::Call& c) {
    const std::uint8_t count = c.in.U8();
    c.in.End();
    if (!t->connected) return SimProgrammer::Answer(cmd::kTdNumbers, status::kNotConnected);
    // A wrong count is recorded, but the answer still follows the target's own list.
    if (count != t->numbers.size()) c.in.Error("ID_TD_GetChannelNumber for " + std::to_string(count) + " channels");
    Report r = SimProgrammer::Answer(cmd::kTdNumbers, status::kOk);
    const std::size_t n = std::min(t->numbers.size(), kMaxNumbers);
    r[2] = std::uint8_t(t->numbers.size());
    std::copy_n(t->numbers.begin(), n, r.begin() + 3);
    return r;
  });
}

}  // namespace sim
