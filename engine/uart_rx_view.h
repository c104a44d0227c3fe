#pragma once
// The serial assistant's receive view as a model: what each received byte adds to the view (text or hex pairs,
// line breaks, time-stamped packets), the emptying rules, and the texts a save writes. The window applies the
// model's updates to the rich-edit view in batches, so a fast line costs one widget update per batch, not per
// byte. UI thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uart_capture.h"

// The display options (program-wide flags of the assistant) as one byte sees them.
struct RxDisplayOptions {
  bool hex = false;       // g_hexDisplay: "%02X " per byte
  bool packets = false;   // g_packetDisplay: time-stamped packets
  bool autoClear = true;  // g_autoClear: empty at kAutoClearLines
  int bytesPerLine = 0;   // g_bytesPerLine: hex bytes per line without packets; 0 = no breaks
  int packetGapMs = 50;   // g_outTimerMs: a gap of at least this starts a new packet
};

class UartRxView {
 public:
  using Color = std::uint32_t;                      // COLORREF
  static constexpr Color kDataColor = 0x000000;     // black
  static constexpr Color kStampColor = 0x0000FF;    // RGB(255, 0, 0)
  static constexpr int kAutoClearLines = 500;       // with auto-clear: emptied at this many lines
  static constexpr int kMaxLines = 10000;           // always: emptied above this many lines
  // Always: emptied above this many characters in the view or in the data text, so input without line
  // breaks is bounded too.
  static constexpr std::size_t kMaxChars = 1000000;
  // A line of the view longer than this many characters is continued in a new paragraph of the view (a break
  // the view shows, not a line of the received text: it is not counted, saved or copied into the data text),
  // so a view without line breaks never lays out one endless paragraph. A multiple of 3: hex pairs stay whole.
  static constexpr std::size_t kViewParagraphChars = 3072;

  static constexpr wchar_t kAutoClearNotice[] = L"***The Length of the Text is  500, Emptied Automaticly!!!***\r\n";
  static constexpr wchar_t kTooLongNotice[] = L"***The Length of the Text is too long, Emptied Automaticly!!!***\r\n";

  struct Run {
    std::wstring text;  // line breaks are "\n"
    Color color = kDataColor;
  };
  // What the view must do since the last TakeUpdate: empty itself first (reset), then append the runs.
  struct Update {
    bool reset = false;
    std::vector<Run> runs;
  };

  // viewText, dataText and total are the program-wide g_rxViewText, g_rxDataText and g_rxTotal.
  UartRxView(std::wstring& viewText, std::wstring& dataText, int& total);

  // One received byte at local time now; count is what it adds to the total that drives the line breaks.
  void OnByte(std::uint8_t byte, unsigned count, const LocalTimeParts& now, const RxDisplayOptions& options);
  // The view, the data text, the view copy and the total emptied (the packet clock is kept).
  void Empty();

  bool HasUpdate() const { return update_.reset || !update_.runs.empty(); }
  Update TakeUpdate();

  int LineCount() const { return lineBreaks_ + 1; }
  std::size_t ViewChars() const { return viewChars_; }
  std::uint64_t BytesShown() const { return bytesShown_; }  // bytes taken since construction
  // What a save writes: the bytes received as they came (text display) or the data text's hex pairs in
  // UTF-8 (hex display). Since the last emptying, or the notice after an automatic one.
  std::string CaptureBytes(bool hexDisplay) const;

 private:
  std::wstring DecodeText(std::uint8_t byte);
  void AppendView(std::wstring text, Color color, bool received);
  void Replace(const wchar_t* notice);
  void ApplyBounds(const RxDisplayOptions& options);
  bool NewPacket(const LocalTimeParts& now, int gapMs) const;

  std::wstring& viewText_;
  std::wstring& dataText_;
  int& total_;
  std::string raw_;             // bytes since the last emptying (the capture of the text display)
  Update update_;
  int lineBreaks_ = 0;
  std::size_t viewChars_ = 0;
  std::size_t paragraphChars_ = 0;  // characters since the view's last break
  bool lastWasCr_ = false;      // the view's last character came from a CR (a following LF adds no line)
  std::uint64_t bytesShown_ = 0;
  // UTF-8 sequence being received (text display).
  std::uint8_t seq_[4] = {};
  int seqLen_ = 0, seqNeed_ = 0;
  // Packet clock: second and millisecond of the last byte; none before the first.
  bool haveLast_ = false;
  std::uint16_t lastSecond_ = 0, lastMillis_ = 0;
};
