#pragma once
// Buffer pages of the main window: a hex view (control 1001) of the loaded image (CWriteBuffDlg, template 149)
// or of the data read back from a chip (CReadBuffDlg, template 150; constructed, never created as a window).
// The view: 5-digit addresses, 16 bytes a row (no automatic row width), the ASCII column and the address
// column on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/dialog.h"

class CReadBuffDlg : public ui::Page {
 public:
  explicit CReadBuffDlg(int templateId = 150) : ui::Page(templateId) {}

  // Binds view 1001, applies the view settings and shows 128 KB of 0xFF.
  void DoDataExchange(ui::DataExchange& dx) override;
  // Refills the view with 0xFF in the page size of the current chip's class (MCU_type_index of the main window);
  // a class without a page size leaves the view as it is.
  void ResetBuffer();
  void ResetBuffer(std::uint16_t typeIndex);
  // Hands bytes to the view (copied).
  void SetData(const std::uint8_t* data, std::size_t size);
  // What the view holds (also before the page has a window: the bytes it will show).
  const std::vector<std::uint8_t>& GetData() const { return m_data; }

  ui::HexView m_hexView;

 private:
  void ApplyViewSettings();
  std::vector<std::uint8_t> m_data;
};
