/*
 * Moves settings between a CT70Mag and the plain copy that the settings dialog edits, and holds
 * the checks made in between. MakeT70Settings fills the copy, the alias, layback and selection
 * functions judge it, and ApplyT70Settings writes it back. Applying marks the device configured,
 * which from then on switches off the alias check and switches on the question about changed
 * channels. The channel tables go back in a single EditTables call, and the steps that depend on
 * the resulting channel count come after it.
 */
#include "T70Settings.h"

#include "devices/SurveyContext.h"
#include "magnetometers/MagHost.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

T70Settings MakeT70Settings(const CT70Mag& d)
{
    T70Settings s;
    s.alias = d.GetAlias();
    s.dataFormat = d.GetDataFormat();
    s.cycleTime = d.GetCycleTime();
    s.store = GetMagHost().GetStoreT70Configuration();
    s.configured = d.IsConfigured();
    for (int i = 0; i < MAG_SENSORS; ++i) {
        s.signal[i] = d.m_signalLowLimit[i];
        s.noise[i] = d.m_noiseLimit[i];
        s.low[i] = d.m_lowFieldLimit[i];
        s.high[i] = d.m_highFieldLimit[i];
    }
    // Copies the whole table set out of the shared snapshot, so edits to it stay private until
    // ApplyT70Settings publishes them.
    s.tables = *d.GetTables();
    return s;
}

std::string CheckT70Alias(const T70Settings& s, CDevice* device)
{
    // A configured device keeps its alias, so nothing is checked then, not even for an empty one.
    if (s.configured)
        return {};
    if (s.alias.empty())
        return "You must define an Alias name for this device.\nAlias Name must be unique.\nOnce you have started a "
               "survey you can not ever change the alias.";
    // Without a device only the uniqueness test is skipped; the other two refusals still apply.
    if (device && device->IsAliasUsed(s.alias))
        return "Alias name already used by an other devices.\nAlias must be unique.\nOnce you have started a survey "
               "you can not ever change the alias.";
    if (strcasecmp(s.alias.c_str(), "MAG") == 0)
        return "Please do not use alias name \"mag\".\nIt conflicts with Windows default file extensions.";
    return {};
}

std::string MakeT70LaybackWarning(const T70Settings& s, const std::vector<std::string>& auxNames)
{
    std::string lines;
    for (int r = 0; r < MAG_SENSORS; ++r) {
        const T70CounterRow& row = s.tables.rows[r];
        if (!row.enabled)
            continue;
        for (int j = 0; j < T70_CHANNELS; ++j) {
            // Channel tables are flat, eight entries per row: r = 2 and j = 4 give entry 20, shown
            // to the user as sensor 3, channel 5.
            if (!row.selected[j] || !s.tables.layback[r * T70_CHANNELS + j])
                continue;
            // The name list may be shorter than eight; a channel beyond its end is listed with an
            // empty name.
            const std::string name = j < static_cast<int>(auxNames.size()) ? auxNames[static_cast<std::size_t>(j)] : "";
            char text[160];
            std::snprintf(text, sizeof text, "Sensor #%d channel \" %d:%s \" is used for position interpolation\n",
                          r + 1, j + 1, name.c_str());
            lines += text;
        }
    }
    return lines.empty() ? lines : "ATTENTION: CHANNELS USED AS DEPTH READINGS TO INTERPOLATE POSITIONS:\n\n" + lines;
}

bool AcceptT70Selection(const T70Settings& s, const int oldFlags[T70_CHANNELS], const int newFlags[T70_CHANNELS])
{
    if (!s.configured && !s.fileRead)
        return true;
    if (std::equal(oldFlags, oldFlags + T70_CHANNELS, newFlags))
        return true;
    // The second button is the default, so confirming without a choice answers No and keeps the
    // old selection.
    return AfxMessageBox("Channel assignment has been changed for running survey.\nPlease re-start the survey and / "
                         "or re-configure magnetometer using TX90CFG program.\nCheck \"ONE TIME Configure...\" below "
                         "to enable re-configuration\n\nTo accept your changes, press \"Yes\"",
                         MB_YESNO | MB_DEFBUTTON2) == IDYES;
}

void ApplyT70Settings(CT70Mag& d, const T70Settings& s)
{
    // Both values are taken before anything is written, because SetConfigured and EditTables below
    // change them and the channel count warning needs the old ones.
    const int wasConfigured = d.IsConfigured();
    const int oldCount = d.GetChannelCount();
    GetMagHost().SetStoreT70Configuration(s.store);
    // Must be compared before SetCycleTime, or the difference would be gone.
    if (s.cycleTime != d.GetCycleTime())
        AfxMessageBox("WARNING: CYCLE TIME HAS BEEN CHANGED.\nPLEASE RE-CONFIGURE MAGNETOMETER HARDWARE",
                      MB_ICONWARNING);
    d.SetCycleTime(s.cycleTime);
    for (int i = 0; i < MAG_SENSORS; ++i) {
        d.m_signalLowLimit[i] = s.signal[i];
        d.m_noiseLimit[i] = s.noise[i];
        d.m_lowFieldLimit[i] = s.low[i];
        d.m_highFieldLimit[i] = s.high[i];
    }
    d.SetAlias(s.alias);
    d.SetDataFormat(s.dataFormat);
    d.SetConfigured(1);
    // Publishing lays the sample out again: first channels, count, gradient
    // and the sensor history follow the rows.
    d.EditTables([&](T70Tables& t) {
        // Only the first MAG_SENSORS rows are replaced. The layout members of the tables are not
        // copied, since publishing derives them from the rows.
        std::copy(s.tables.rows, s.tables.rows + MAG_SENSORS, t.rows);
        const T70Tables& c = s.tables;
        std::copy(std::begin(c.layback), std::end(c.layback), t.layback);
        std::copy(std::begin(c.depthAlt), std::end(c.depthAlt), t.depthAlt);
        std::copy(std::begin(c.a3), std::end(c.a3), t.a3);
        std::copy(std::begin(c.a2), std::end(c.a2), t.a2);
        std::copy(std::begin(c.scale), std::end(c.scale), t.scale);
        std::copy(std::begin(c.bias), std::end(c.bias), t.bias);
        std::copy(std::begin(c.qcOff), std::end(c.qcOff), t.qcOff);
        std::copy(std::begin(c.qcMax), std::end(c.qcMax), t.qcMax);
        std::copy(std::begin(c.qcMin), std::end(c.qcMin), t.qcMin);
        t.angles = c.angles;
    });
    // Read after EditTables, because publishing is what sets the new channel count.
    d.m_maxHardwareChannels = d.GetChannelCount();
    if (wasConfigured && d.GetChannelCount() != oldCount && IsInterpolatorRunning() && GetInterpolatorOutputSize() > 0)
        AfxMessageBox("WARNING: NUMBER OF T70/T72 CHANNELS HAS BEEN CHANGED.\nTHIS MAY CHANGE INTERPOLATOR DATA "
                      "FORMAT.\n\nTO CORRECT THE PROBLEM, PLEASE START NEW SURVEY\nWITH SAME SETTINGS",
                      MB_ICONWARNING);
    T7xCalibrationEntry* defaults = GetT70ChannelDefaults();
    // The defaults receive just these four values per entry; the polynomial terms, quality limits
    // and angle records stay with the device.
    for (int e = 0; e < T70_ENTRIES; ++e) {
        defaults[e].nUseForLayback = s.tables.layback[e];
        defaults[e].nField2 = s.tables.depthAlt[e];
        defaults[e].fScale = s.tables.scale[e];
        defaults[e].fBias = s.tables.bias[e];
    }
}
