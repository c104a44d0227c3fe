/*
 * Turns received bytes into coloured text for the receive view and keeps the data text and raw
 * bytes for saving. OnByte drives it: each byte is recorded, decoded as hex or UTF-8, queued
 * through AppendView with any stamp or line break, and then checked against the size limits. The
 * queued runs wait in update_ until TakeUpdate hands them over. The view text, data text and total
 * are references to the caller's variables, which must outlive the object.
 */
#include "engine/uart_rx_view.h"

#include <cstdio>
#include <cstdlib>

#include "engine/hex_text.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Bytes a UTF-8 sequence starting with lead takes; 0 for a byte that cannot start one.
int SequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether b may follow the sequence so far (lead and the bytes after it).
bool Continues(const std::uint8_t* seq, int len, std::uint8_t b) {
  if (b < 0x80 || b > 0xBF) return false;
  if (len == 1) {
    switch (seq[0]) {
      case 0xE0: return b >= 0xA0;  // no overlong forms
      case 0xED: return b <= 0x9F;  // no surrogates
      case 0xF0: return b >= 0x90;
      case 0xF4: return b <= 0x8F;  // not above U+10FFFF
      default: break;
    }
  }
  return true;
}

std::wstring Stamp(const LocalTimeParts& t) {
  wchar_t s[40];
  std::swprintf(s, 40, L"[%.2d:%.2d:%.2d.%.3d]", t.hour, t.minute, t.second, t.millis);
  return s + platform::LoadResString(kTextRxStampArrow);
}

}  // namespace

UartRxView::UartRxView(std::wstring& viewText, std::wstring& dataText, int& total)
    : viewText_(viewText), dataText_(dataText), total_(total) {}

// Returns nothing while a sequence is incomplete: E2 and 82 give empty text, and AC then completes
// the euro sign. The partial sequence is kept in seq_ between calls.
std::wstring UartRxView::DecodeText(std::uint8_t byte) {
  std::wstring out;
  if (seqLen_ > 0) {
    if (Continues(seq_, seqLen_, byte)) {
      seq_[seqLen_++] = byte;
      if (seqLen_ < seqNeed_) return out;
      out = platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(seq_), seqLen_));
      seqLen_ = 0;
      return out;
    }
    // The byte that broke the sequence is not lost but examined again below as a possible start:
    // E2 followed by 41 gives the replacement character and then "A".
    out += kReplacement;  // the unfinished sequence
    seqLen_ = 0;
  }
  const int need = SequenceLength(byte);
  if (need == 1) {
    out += static_cast<wchar_t>(byte);
  } else if (need == 0) {
    out += kReplacement;
  } else {
    seq_[0] = byte;
    seqLen_ = 1;
    seqNeed_ = need;
  }
  return out;
}

void UartRxView::AppendView(std::wstring text, Color color, bool received) {
  // One line break per CR, LF or CR LF (received: also across bytes); NUL shows nothing.
  if (!received) lastWasCr_ = false;
  std::wstring shown;
  shown.reserve(text.size() + 1);
  // The view's own paragraph break goes between the texts of two bytes, never inside one.
  if (received && paragraphChars_ >= kViewParagraphChars && !text.empty() && text[0] != L'\r' && text[0] != L'\n') {
    // This break is not counted in lineBreaks_, unlike those that come from the text.
    shown += L'\n';
    paragraphChars_ = 0;
  }
  for (wchar_t c : text) {
    // The CR has already made the break, so the LF after it is skipped, even when it arrives in a
    // later call.
    if (c == L'\n' && lastWasCr_) {
      lastWasCr_ = false;
      continue;
    }
    lastWasCr_ = c == L'\r';
    if (c == L'\0') continue;
    if (c == L'\r' || c == L'\n') {
      shown += L'\n';
      ++lineBreaks_;
      paragraphChars_ = 0;
    } else {
      shown += c;
      ++paragraphChars_;
    }
  }
  // Normal for an unfinished UTF-8 sequence, a NUL or a skipped LF; no empty run is queued.
  if (shown.empty()) return;
  viewChars_ += shown.size();
  // Neighbouring text of one colour is joined, so a burst of bytes becomes one run rather than one
  // per byte.
  if (!update_.runs.empty() && update_.runs.back().color == color)
    update_.runs.back().text += shown;
  else
    update_.runs.push_back(Run{std::move(shown), color});
}

void UartRxView::Empty() {
  viewText_.clear();
  dataText_.clear();
  raw_.clear();
  total_ = 0;
  // Runs not yet collected are discarded, and the flag tells the receiver to clear its view before
  // adding what follows. The time of the last byte is kept, so packet gaps are still measured
  // across a clear.
  update_.reset = true;
  update_.runs.clear();
  lineBreaks_ = 0;
  viewChars_ = 0;
  paragraphChars_ = 0;
  lastWasCr_ = false;
  seqLen_ = 0;
}

void UartRxView::Replace(const wchar_t* notice) {
  Empty();
  viewText_ = notice;
  dataText_ = notice;
  // The notice also replaces the raw bytes, so a later capture starts with it in either display
  // mode.
  raw_ = platform::WideToUtf8(notice);
  // The view shows the notice, then the stored text once more.
  AppendView(notice, kDataColor, false);
  AppendView(dataText_, kDataColor, false);
}

bool UartRxView::NewPacket(const LocalTimeParts& now, int gapMs) const {
  if (!haveLast_) return true;
  const int s = now.second, ms = now.millis;
  // Only seconds and milliseconds are compared, and a smaller second means the minute turned: from
  // 59.900 to 0.100 gives (0 - 59 + 60) * 1000 + 100 - 900 = 200 ms.
  const int gap = s >= lastSecond_ ? std::abs((s - lastSecond_) * 1000 + ms - lastMillis_)
                                   : (s - lastSecond_ + 60) * 1000 + ms - lastMillis_;
  return gap >= gapMs;
}

void UartRxView::OnByte(std::uint8_t byte, unsigned count, const LocalTimeParts& now,
                        const RxDisplayOptions& o) {
  ++bytesShown_;
  raw_ += static_cast<char>(byte);
  const std::wstring text = o.hex ? BytesToHexText(&byte, 1, true) : DecodeText(byte);
  dataText_ += text;
  total_ += static_cast<int>(count);

  if (!o.packets) {
    AppendView(text, kDataColor, true);
    // total_ already includes this byte, so with 16 bytes per line the break follows bytes 16, 32
    // and so on. Testing bytesPerLine first keeps the remainder from dividing by zero.
    if (o.bytesPerLine > 0 && o.hex && total_ != 0 && total_ % o.bytesPerLine == 0)
      AppendView(L"\n", kDataColor, false);
  } else {
    // Must run before the last time is updated below, or the gap would always be 0. The stamp goes
    // to the view alone, not to dataText_.
    if (NewPacket(now, o.packetGapMs)) AppendView(L"\n" + Stamp(now), kStampColor, false);
    AppendView(text, kDataColor, true);
    haveLast_ = true;
    lastSecond_ = static_cast<std::uint16_t>(now.second);
    lastMillis_ = static_cast<std::uint16_t>(now.millis);
  }
  ApplyBounds(o);
}

void UartRxView::ApplyBounds(const RxDisplayOptions& o) {
  if (o.autoClear && LineCount() >= kAutoClearLines) Replace(kAutoClearNotice);
  // Runs on the counts left by the automatic clear above, if that has just replaced the text.
  if (LineCount() > kMaxLines || viewChars_ > kMaxChars || dataText_.size() > kMaxChars) Replace(kTooLongNotice);
}

UartRxView::Update UartRxView::TakeUpdate() {
  Update u;
  u.reset = update_.reset;
  // Swapping empties the queue, so each run and each reset is delivered once.
  u.runs.swap(update_.runs);
  update_.reset = false;
  return u;
}

std::string UartRxView::CaptureBytes(bool hexDisplay) const {
  // Hex display saves the hex text; otherwise the bytes are saved as received, including those the
  // view showed as replacement characters.
  return hexDisplay ? platform::WideToUtf8(dataText_) : raw_;
}
