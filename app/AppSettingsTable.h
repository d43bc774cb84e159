#pragma once
// The settings file as one table in reading order: each entry reads its key (or
// runs a side effect of loading) and writes it back. SaveSettings walks the same
// table, so a new file gets its sections in this order.
#include "AppSettings.h"
#include "platform/NumberText.h"
#include "platform/Profile.h"

#include <functional>
#include <type_traits>

struct SettingsEntry
{
    std::function<void(CAppSettings&, const CProfileFile&)> read;   // null: written only
    std::function<void(CAppSettings&, CProfileFile&)> write;        // null: read only
};

// Accessors of a member or of a program-wide value.
#define SETTING_MEMBER(m) [](CAppSettings& s) -> auto& { return s.m; }
#define SETTING_GLOBAL(g) [](CAppSettings&) -> auto& { return g; }

// Cuts a fixed-length text to size - 1 characters.
inline std::string CutToArray(const std::string& text, size_t size)
{
    return text.size() < size ? text : text.substr(0, size - 1);
}

struct SettingsTableBuilder
{
    std::vector<SettingsEntry>& table;

    void Add(SettingsEntry e) { table.push_back(std::move(e)); }
    void Action(std::function<void(CAppSettings&, const CProfileFile&)> read) { table.push_back({std::move(read), nullptr}); }

    // Integer, flag, colour or index; a missing key gives def.
    template <class Ref>
    void Int(const char* sec, const char* key, Ref ref, int def)
    {
        using T = std::remove_reference_t<decltype(ref(std::declval<CAppSettings&>()))>;
        Add({[=](CAppSettings& s, const CProfileFile& p) { ref(s) = static_cast<T>(p.GetInt(sec, key, def)); },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteInt(sec, key, static_cast<int>(ref(s))); }});
    }
    // The same, but a missing key keeps the current value.
    template <class Ref>
    void IntKeep(const char* sec, const char* key, Ref ref)
    {
        using T = std::remove_reference_t<decltype(ref(std::declval<CAppSettings&>()))>;
        Add({[=](CAppSettings& s, const CProfileFile& p) {
                 ref(s) = static_cast<T>(p.GetInt(sec, key, static_cast<int>(ref(s))));
             },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteInt(sec, key, static_cast<int>(ref(s))); }});
    }
    // Accepted only within lo..hi; otherwise the replacement.
    template <class Ref>
    void IntRange(const char* sec, const char* key, Ref ref, int def, int lo, int hi, int replacement)
    {
        Add({[=](CAppSettings& s, const CProfileFile& p) {
                 int v = p.GetInt(sec, key, def);
                 ref(s) = v < lo || v > hi ? replacement : v;
             },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteInt(sec, key, ref(s)); }});
    }
    // Real kept as text: a missing key parses defText; text that does not begin
    // with a number keeps the value. Written with `decimals` fixed decimals.
    template <class Ref>
    void Real(const char* sec, const char* key, Ref ref, const char* defText, int decimals)
    {
        using T = std::remove_reference_t<decltype(ref(std::declval<CAppSettings&>()))>;
        Add({[=](CAppSettings& s, const CProfileFile& p) {
                 double v = 0;
                 if (ParseRealPrefix(p.GetString(sec, key, defText), v))
                     ref(s) = static_cast<T>(v);
             },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteString(sec, key, FormatFixed(ref(s), decimals)); }});
    }
    // Real read as atof does (text that is not a number gives 0).
    template <class Ref>
    void RealAtof(const char* sec, const char* key, Ref ref, const char* defText, int decimals)
    {
        Add({[=](CAppSettings& s, const CProfileFile& p) { ref(s) = TextToReal(p.GetString(sec, key, defText)); },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteString(sec, key, FormatFixed(ref(s), decimals)); }});
    }
    template <class Ref>
    void Text(const char* sec, const char* key, Ref ref, const char* def)
    {
        Add({[=](CAppSettings& s, const CProfileFile& p) { ref(s) = p.GetString(sec, key, def); },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteString(sec, key, ref(s)); }});
    }
    template <class Ref>
    void TextKeep(const char* sec, const char* key, Ref ref)
    {
        Add({[=](CAppSettings& s, const CProfileFile& p) { ref(s) = p.GetString(sec, key, ref(s)); },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteString(sec, key, ref(s)); }});
    }
    // Text held in a character array of `size`: cut to size - 1 characters.
    template <class Ref>
    void FixedText(const char* sec, const char* key, Ref ref, const char* def, size_t size)
    {
        Add({[=](CAppSettings& s, const CProfileFile& p) { ref(s) = CutToArray(p.GetString(sec, key, def), size); },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteString(sec, key, ref(s)); }});
    }
    template <class Ref>
    void FixedTextKeep(const char* sec, const char* key, Ref ref, size_t size)
    {
        Add({[=](CAppSettings& s, const CProfileFile& p) { ref(s) = CutToArray(p.GetString(sec, key, ref(s)), size); },
             [=](CAppSettings& s, CProfileFile& p) { p.WriteString(sec, key, ref(s)); }});
    }

    // The sections, in the order of the file (AppSettings.cpp, AppSettingsWindows.cpp).
    void DataBarAndCom();
    void StatusGpsDebugInfo();
    void Ports();
    void SurveyWizard();
    void SlotsDefaults();
    void SlotsWindowDefaults();
    void GpsWindowDefaults();
    void Helvo12SlotsDefaults();
    void FlagFile();
    void DeviceBufferSizes();
    void CommDrvPortMapping();
    void TowDepthToCalibration();
    void GpxExport();
    void Interpolator();
    void NewLinesCreate();
    void GdalEm62UpdateCheck();
    void RouteAnnotationFonts();
    void DisplayRefreshRate();
    void Tooltips();
    void CogPredictor();
    void Flags();
    void GpxWizard();
    void StartUpParameters();
    void GpsWindowBitmapSize();
};
