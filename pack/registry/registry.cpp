// The pack's two exports and the table both of them index.
#include "registry.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "about_texts.h"

#if defined(_WIN32)
#define VX_EXPORT extern "C"  // exported by name through exports.def
#else
#define VX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VX_DECLARE_HALVES(DSP_wz_Limiter, GUI_wz_Limiter)
VX_DECLARE_HALVES(DSP_wz_dblClkReset2, GUI_wz_dblClkReset2)
VX_DECLARE_HALVES(DSP_wz_PeakHold, GUI_wz_PeakHold)
VX_DECLARE_HALVES(DSP_wz_GUIHz2Volts, GUI_wz_GUIHz2Volts)
VX_DECLARE_HALVES(DSP_wz_GuiWetDry, GUI_wz_GuiWetDry)
VX_DECLARE_HALVES(DSP_wz_GUI_dB2Volts, GUI_wz_GUI_dB2Volts)
VX_DECLARE_HALVES(DSP_wz_BoolLabel, GUI_wz_BoolLabel)
VX_DECLARE_HALVES(DSP_wz_FloatLabel, GUI_wz_FloatLabel)
VX_DECLARE_HALVES(DSP_wz_FloatLabel2, GUI_wz_FloatLabel2)
VX_DECLARE_HALVES(DSP_wz_StrConcat, GUI_wz_StrConcat)
VX_DECLARE_HALVES(DSP_wz_Float2TextUnits, GUI_wz_Float2TextUnits)
VX_DECLARE_HALVES(DSP_wz_TextPass2, GUI_wz_TextPass2)
VX_DECLARE_HALVES(DSP_wz_4Shaping, GUI_wz_4Shaping)
VX_DECLARE_HALVES(DSP_wz_PeakFollowerMAX, GUI_wz_PeakFollowerMAX)
VX_DECLARE_HALVES(DSP_wz_DSPFloatScaler, GUI_wz_DSPFloatScaler)
VX_DECLARE_HALVES(DSP_wz_DSPdB2Volts, GUI_wz_DSPdB2Volts)
VX_DECLARE_HALVES(DSP_wz_dual_Rectifier, GUI_wz_dual_Rectifier)

namespace {

constexpr int32_t kSdkVersion = 2230;
constexpr int32_t kFlags = 0x200;
constexpr int32_t kGuiFlags = 0x100;
constexpr const char* kWeb = VEXLOW_WEB_ADDRESS;

struct RegistryRow {
    const char* name;
    const char* id;
    const char* about;
    MakeHalf createAudio;
    MakeHalf createGui;
};

constexpr RegistryRow kRegistry[] = {
    {"wz_Limiter(SSE)", "wz_Limiter(SSE)", kWeb, vxMake_DSP_wz_Limiter, vxMake_GUI_wz_Limiter},
    {"wz_4Shaping", "wz_4Shaping", kWeb, vxMake_DSP_wz_4Shaping, vxMake_GUI_wz_4Shaping},
    {"wz_BoolLabel", "wz_BoolLabel", kWeb, vxMake_DSP_wz_BoolLabel, vxMake_GUI_wz_BoolLabel},
    {"wz_dblClkReset2", "wz_dblClkReset2", VEXLOW_DBLCLK_ABOUT, vxMake_DSP_wz_dblClkReset2,
     vxMake_GUI_wz_dblClkReset2},
    {"wz_StrConcat", "wz_StrConcat", kWeb, vxMake_DSP_wz_StrConcat, vxMake_GUI_wz_StrConcat},
    {"wz_FloatLabel", "wz_FloatLabel", kWeb, vxMake_DSP_wz_FloatLabel, vxMake_GUI_wz_FloatLabel},
    {"wz_Float2TextUnits", "wz_Float2TextUnits", kWeb, vxMake_DSP_wz_Float2TextUnits,
     vxMake_GUI_wz_Float2TextUnits},
    {"wz_PeakHold", "wzPeakHold", "wz_PeakHold", vxMake_DSP_wz_PeakHold, vxMake_GUI_wz_PeakHold},
    {"wz_PeakFollowerMAX", "wz_PeakFollowerMAX", kWeb, vxMake_DSP_wz_PeakFollowerMAX,
     vxMake_GUI_wz_PeakFollowerMAX},
    {"wz_DSPFloatScaler", "wz_DSPFloatScaler", kWeb, vxMake_DSP_wz_DSPFloatScaler,
     vxMake_GUI_wz_DSPFloatScaler},
    {"wz_GUIHz2Volts", "wz_GUIHz2Volts", "wz_GUIHz2Volts", vxMake_DSP_wz_GUIHz2Volts,
     vxMake_GUI_wz_GUIHz2Volts},
    {"wz_DSPdB2Volts", "wz_DSPdB2Volts", kWeb, vxMake_DSP_wz_DSPdB2Volts,
     vxMake_GUI_wz_DSPdB2Volts},
    {"wz_Dual_Rectifier (SSE)", "wz_Dual_Rectifier (SSE)", kWeb, vxMake_DSP_wz_dual_Rectifier,
     vxMake_GUI_wz_dual_Rectifier},
    {"wz_FloatLabel2", "wz_FloatLabel2", kWeb, vxMake_DSP_wz_FloatLabel2,
     vxMake_GUI_wz_FloatLabel2},
    {"wz_GuiWetDry", "wz_GuiWetDry", kWeb, vxMake_DSP_wz_GuiWetDry, vxMake_GUI_wz_GuiWetDry},
    {"wz_GUIdB2Volts", "wz_GUIdB2Volts", "wz_GUIdB2Volts", vxMake_DSP_wz_GUI_dB2Volts,
     vxMake_GUI_wz_GUI_dB2Volts},
    {"wz_TextPass2", "wz_TextPass2", kWeb, vxMake_DSP_wz_TextPass2, vxMake_GUI_wz_TextPass2},
};
static_assert(std::size(kRegistry) == 17);

// Indexes are compared as unsigned, so negative ones are out of range.
const RegistryRow* RowAt(int32_t index) {
    const auto i = static_cast<uint32_t>(index);
    return i < std::size(kRegistry) ? &kRegistry[i] : nullptr;
}

}  // namespace

VX_EXPORT int32_t VX_CALL getModuleProperties(int32_t index, ModuleProperties* properties) {
    if (properties == nullptr) return 0;
    properties->sdk_version = kSdkVersion;
    const RegistryRow* row = RowAt(index);
    if (row == nullptr) return 0;
    properties->name = row->name;
    properties->id = row->id;
    properties->about = row->about;
    properties->flags = kFlags;
    properties->gui_flags = kGuiFlags;
    return 1;
}

VX_EXPORT VxHandle* VX_CALL makeModule(int32_t index, int32_t kind, seaudioMaster host,
                                       int32_t hostValue) {
    const RegistryRow* row = RowAt(index);
    if (row == nullptr) return nullptr;
    MakeHalf make = kind == VX_KIND_AUDIO ? row->createAudio
                    : kind == VX_KIND_GUI ? row->createGui
                                          : nullptr;
    return make ? make(host, hostValue) : nullptr;
}
