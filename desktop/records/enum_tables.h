#pragma once

// The value names of the desktop's own enumerations, for the translation units that declare
// records holding them (include after codec/record.h's users need them, never from headers that
// the rest of the program includes).

#include <array>
#include <string_view>

#include "codec/record.h"
#include "desktop/records/enum_names.h"

namespace pivora::codec {

using namespace std::string_view_literals;

#define PIVORA_DESKTOP_ENUM(Type, ...)                           \
  template <>                                                    \
  struct EnumSpec<desktop::Type> {                               \
    static constexpr std::string_view type_name = "enum " #Type; \
    static constexpr std::array names = {__VA_ARGS__};           \
  }

PIVORA_DESKTOP_ENUM(Language, "zh-CN"sv, "en"sv);
PIVORA_DESKTOP_ENUM(OverlayContent, "controller"sv, "key_mouse"sv, "both"sv);
PIVORA_DESKTOP_ENUM(OverlayPosition, "top_left"sv, "top_right"sv, "bottom_left"sv,
                    "bottom_right"sv);
PIVORA_DESKTOP_ENUM(UpdateSource, "github"sv, "sealos"sv);
PIVORA_DESKTOP_ENUM(PreviewSignal, "noise"sv, "step"sv, "sine"sv);
PIVORA_DESKTOP_ENUM(CurveDomain, "game"sv, "acceleration"sv, "action"sv, "stick_mouse"sv);
PIVORA_DESKTOP_ENUM(BatchCaptureAction, "start"sv, "renew"sv, "stop"sv);
PIVORA_DESKTOP_ENUM(FinishMode, "return"sv, "keep"sv);
PIVORA_DESKTOP_ENUM(ComponentKind, "hidhide"sv, "vigem"sv, "hidmaestro"sv, "usbip"sv);
PIVORA_DESKTOP_ENUM(UninstallMethod, "direct"sv, "windows"sv);

#undef PIVORA_DESKTOP_ENUM

}  // namespace pivora::codec
