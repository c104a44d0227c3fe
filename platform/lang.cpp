/*
 * Keeps a language per thread over a process default; a thread follows the default, later changes
 * included, until it sets its own.
 */
#include "platform/lang.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<LangId> g_defaultLang{kLangChinese};
thread_local bool t_set = false;
thread_local LangId t_lang = kLangChinese;
}  // namespace

LangId GetThreadUILanguage() { return t_set ? t_lang : g_defaultLang.load(); }
void SetThreadUILanguage(LangId lang) {
  t_lang = lang;
  t_set = true;
}
void SetDefaultUILanguage(LangId lang) { g_defaultLang = lang; }

}  // namespace platform
