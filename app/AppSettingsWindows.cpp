// Settings of windows, wizards and routes: the defaults of chart and map windows,
// the survey wizards' answers, route creation and the tool-tip font.
#include "AppSettingsTable.h"

namespace {

// "ANNOTATION FONT PARAMETERS": read "%d%d%d%d%d" (fields that do not convert keep
// their value), written "%d %d %d %d %d".
SettingsEntry AnnotationFont(const char* sec, AnnotationFontParams CAppSettings::*member)
{
    // Both lambdas copy the section pointer and the member pointer, so the text behind sec has to
    // outlive the table; callers pass string literals, which do. The settings object is not
    // captured: it arrives as a when the entry runs.
    return {[=](CAppSettings& a, const CProfileFile& p) {
                // The pointer to member lets one function serve both m_slotsFont and m_gpsFont,
                // with the section name keeping their identical keys apart.
                AnnotationFontParams& f = a.*member;
                // A missing key is parsed from the default text, which gives point size 80, height
                // -11, weight 400, italic 0 and colour 0.
                CTextScanner sc(p.GetString(sec, "ANNOTATION FONT PARAMETERS", "80 -11 400 0 0"));
                // The flag is scanned through an int because bItalic is only a BYTE. It is copied
                // back once the scan has got as far as this field.
                int italic = f.bItalic;
                // The && chain stops at the first field that does not convert, and the fields
                // after it keep their values. With "80 -11 x 0 0" the size and height are taken,
                // while weight, italic and colour stay as they were.
                if (sc.Int(f.nPointSize) && sc.Int(f.nHeight) && sc.Int(f.nWeight) && sc.Int(italic)) {
                    f.bItalic = static_cast<BYTE>(italic);
                    // The result is ignored on purpose: a text with only four numbers still sets
                    // the first four fields and leaves the colour alone.
                    sc.Int(f.crColor);
                }
            },
            [=](CAppSettings& a, CProfileFile& p) {
                const AnnotationFontParams& f = a.*member;
                // The order and the separating spaces must match the scan above, since the fields
                // are known only by position. A new field can only go at the end, or existing
                // files would be read into the wrong members.
                p.WriteString(sec, "ANNOTATION FONT PARAMETERS",
                              std::to_string(f.nPointSize) + " " + std::to_string(f.nHeight) + " "
                                  + std::to_string(f.nWeight) + " " + std::to_string(static_cast<int>(f.bItalic)) + " "
                                  + std::to_string(f.crColor));
            }};
}

} // namespace

// Only fills the table; no value is read or written until the entries are run. The order of the
// calls is the order of the keys in a new file, and each key text has to stay as spelled, because
// a changed key counts as missing in existing files and falls back to its default.
void SettingsTableBuilder::SurveyWizard()
{
    // The entries keep this pointer after the method has returned, which works because it points
    // to a string literal. A locally built std::string would leave them with a dangling pointer.
    const char* s = "SURVEY WIZARD";
    Text(s, "FILE", SETTING_MEMBER(m_strWizardFile), "test.Survey");
    // Int stores whatever number the file holds, without a range check; IntRange is the helper for
    // a key that needs limits.
    Int(s, "WIZARD UNITS", SETTING_MEMBER(m_nWizardUnits), 0);
    Int(s, "GPS PORT", SETTING_MEMBER(m_nWizardGpsPort), 1);
    Int(s, "GPS BAUD", SETTING_MEMBER(m_nWizardGpsBaud), 6);
    Int(s, "DIFFERENTIAL", SETTING_MEMBER(m_bWizardDifferential), 0);
    Int(s, "SATELLITES", SETTING_MEMBER(m_nWizardSatellites), 0);
    Int(s, "MAG PORT", SETTING_MEMBER(m_nWizardMagPort), 0);
    Int(s, "MAG BAUD", SETTING_MEMBER(m_nWizardMagBaud), 6);
    Int(s, "MAG TYPE", SETTING_MEMBER(m_nWizardMagType), 0);
    // A missing key gives 0.1, a text such as "abc" keeps the current value, and 0.1234567 is
    // saved as 0.12346. Saving and loading therefore rounds to the number of decimals given here.
    Real(s, "MAG CYCLE", SETTING_MEMBER(m_dWizardMagCycle), "0.1", 5);
    Int(s, "Use predef. GPS window layout", SETTING_MEMBER(m_bUsePredefGpsLayout), 1);
    Int(s, "REAL-TIME LAYBACK", SETTING_MEMBER(m_bRealTimeLayback), 0);
    Int(s, "USE T64 DEPTH FOR LAYBACK", SETTING_MEMBER(m_bUseT64DepthForLayback), 0);
    Int(s, "PARALLEL GEOMETRY", SETTING_MEMBER(m_bParallelGeometry), 0);
    Int(s, "REVERSE MAG ORDER", SETTING_MEMBER(m_bReverseMagOrder), 0);
    Real(s, "DISTANCE A", SETTING_MEMBER(m_dDistanceA), "10.0", 5);
    Real(s, "DISTANCE B", SETTING_MEMBER(m_dDistanceB), "100.0", 5);
    Real(s, "DISTANCE C", SETTING_MEMBER(m_dDistanceC), "10.0", 5);
    Real(s, "DISTANCE C1", SETTING_MEMBER(m_dDistanceC1), "0.75", 5);
    Real(s, "DISTANCE C2", SETTING_MEMBER(m_dDistanceC2), "0.75", 5);
    Real(s, "DISTANCE D", SETTING_MEMBER(m_dDistanceD), "0.0", 5);
    // Kept with ten decimals instead of the five used for the other reals of this section, so the
    // value loses less when it is saved and loaded again.
    Real(s, "CENTAL MERIDIAN", SETTING_MEMBER(m_dCentralMeridian), "0.0", 10);
    Int(s, "DRAW FISH POSITION", SETTING_MEMBER(m_bDrawFishPosition), 0);
    // written only: every start begins without the chart printer
    Add({nullptr, [](CAppSettings& a, CProfileFile& p) { p.WriteInt("SURVEY WIZARD", "USE PRINTER", a.m_bUsePrinter); }});
    Real(s, "PAPER SPEED", SETTING_MEMBER(m_dPaperSpeed), "0.5", 5);
    Int(s, "GPS TEXT ORIGIN", SETTING_MEMBER(m_nGpsTextOrigin), 10);
    Int(s, "WANT GPS TEXT", SETTING_MEMBER(m_bWantGpsText), 1);
    Real(s, "UPDATE TIME", SETTING_MEMBER(m_dUpdateTime), "10.0", 5);
    Int(s, "PRINT TYPE", SETTING_MEMBER(m_nPrintType), 0);
    Int(s, "PRINTER TYPE", SETTING_MEMBER(m_nPrinterType), 3);
    // read only: a value put in by hand stays in the file
    Add({[](CAppSettings& a, const CProfileFile& p) {
             // The lambda captures nothing, so the section name is spelled out and must stay equal
             // to s above. The write half is null, so code that walks the table has to test each
             // half before calling it: calling an empty std::function throws.
             a.m_nCalibrationDefault = p.GetInt("SURVEY WIZARD", "CALIBRATION DEFAULT", 0);
         },
         nullptr});
    // Real parses a double and then casts it to the member's own type, so a member narrower than
    // double can be registered the same way.
    Real(s, "MAG1 DEPTH BIAS", SETTING_MEMBER(m_fMag1DepthBias), "0.0", 5);
    Real(s, "MAG2 DEPTH BIAS", SETTING_MEMBER(m_fMag2DepthBias), "0.0", 5);
    Real(s, "MAG1 ALT BIAS", SETTING_MEMBER(m_fMag1AltBias), "0.0", 5);
    Real(s, "MAG2 ALT BIAS", SETTING_MEMBER(m_fMag2AltBias), "0.0", 5);
    Real(s, "MAG1 DEPTH SCALE", SETTING_MEMBER(m_fMag1DepthScale), "1.0", 5);
    Real(s, "MAG2 DEPTH SCALE", SETTING_MEMBER(m_fMag2DepthScale), "1.0", 5);
    Real(s, "MAG1 ALT SCALE", SETTING_MEMBER(m_fMag1AltScale), "1.0", 5);
    Real(s, "MAG2 ALT SCALE", SETTING_MEMBER(m_fMag2AltScale), "1.0", 5);
    Int(s, "USE DEPTH 1 FOR LAYBACK", SETTING_MEMBER(m_bUseDepth1ForLayback), 0);
    Int(s, "USE DEPTH 2 FOR LAYBACK", SETTING_MEMBER(m_bUseDepth2ForLayback), 0);
    Text(s, "GDI PRINTER LAYOUT", SETTING_MEMBER(m_strGdiPrinterLayout), "");
    Int(s, "USE WIN GDI PRINTER", SETTING_MEMBER(m_bUseWinGdiPrinter), 0);
}

// Reals and colours mix freely here because each helper takes the member's type from its accessor.
// Every real in this section is saved with five decimals, so 60.0 becomes "60.00000".
void SettingsTableBuilder::SlotsDefaults()
{
    const char* s = "SLOTS DEFAULTS";
    Real(s, "VERTICAL SCALE, s", SETTING_MEMBER(m_dVerticalScale), "60.0", 5);
    Real(s, "MAG HORIZONTAL SCALE", SETTING_MEMBER(m_dMagHorizontalScale), "50.0", 5);
    Real(s, "SIGNAL HORIZONTAL SCALE", SETTING_MEMBER(m_dSignalHorizontalScale), "100.0", 5);
    // The key is matched as it is spelled here, not as the member is named. Under another
    // spelling, the value in an existing file would not be found and 20.0 would be loaded instead.
    Real(s, "DEPTH HORIZONLAT SCALE", SETTING_MEMBER(m_dDepthHorizontalScale), "20.0", 5);
    Real(s, "ALTIMITER HORIZONTAL SCALE", SETTING_MEMBER(m_dAltimeterHorizontalScale), "20.0", 5);
    Real(s, "GRADINET HORIZONTAL SCALE", SETTING_MEMBER(m_dGradientHorizontalScale), "25.0", 5);
    // Colours are stored as one decimal number with a byte for each primary: 65280 is 0x00FF00,
    // which is green.
    Int(s, "GRID COLOR", SETTING_MEMBER(m_crGridColor), 65280);
    Int(s, "MAG1 COLOR", SETTING_MEMBER(m_crMag1Color), 255);
    Int(s, "MAG2 COLOR", SETTING_MEMBER(m_crMag2Color), 16711680);
    Real(s, "GRID VERTICAL SPACE", SETTING_MEMBER(m_dGridVerticalSpace), "10.0", 5);
    Real(s, "GRID MAG HOR. SPACE", SETTING_MEMBER(m_dGridMagHorSpace), "25.0", 5);
    Real(s, "GRID SIGNAL HOR. SPACE", SETTING_MEMBER(m_dGridSignalHorSpace), "50.0", 5);
    Real(s, "GRID DEPTH HOR. SPACE", SETTING_MEMBER(m_dGridDepthHorSpace), "10.0", 5);
    Real(s, "GRID ALTIMITER HOR. SPACE", SETTING_MEMBER(m_dGridAltimeterHorSpace), "10.0", 5);
    Real(s, "GRID GRAD HOR. SPACE", SETTING_MEMBER(m_dGridGradHorSpace), "10.0", 5);
    Real(s, "MIN. SIGNAL", SETTING_MEMBER(m_dMinSignal), "500.0", 5);
    Real(s, "MAX. SIGNAL", SETTING_MEMBER(m_dMaxSignal), "1500.0", 5);
    Real(s, "MAX. DEPTH", SETTING_MEMBER(m_dMaxDepth), "100.0", 5);
    Real(s, "MAX. DEPTH+ALT", SETTING_MEMBER(m_dMaxDepthAlt), "100.0", 5);
    Real(s, "DEPTH+ALT GRID", SETTING_MEMBER(m_dDepthAltGrid), "10.0", 5);
    // The "(0)" is part of the key text and has no effect on the default, which is the last
    // argument.
    Int(s, "DEPTH WRAP(0)", SETTING_MEMBER(m_bDepthWrap), 0);
    Int(s, "SIGNAL WRAP(0)", SETTING_MEMBER(m_bSignalWrap), 0);
}

void SettingsTableBuilder::SlotsWindowDefaults()
{
    const char* s = "SLOTS WINDOW DEFAULTS";
    Int(s, "HORIZONTAL SLOTS", SETTING_MEMBER(m_bHorizontalSlots), 0);
    // The size counts the terminator of a character array, so at most 31 characters are kept: a
    // name of 40 characters loses its last 9. The cut is made on reading; the write half stores
    // the member as it is.
    FixedText(s, "ANNOTATION FONT NAME", SETTING_MEMBER(m_szSlotsFontName), "Courier New", 32);
    Add(AnnotationFont(s, &CAppSettings::m_slotsFont));
    // 16777215 is 0xFFFFFF, white; the border default 8355711 is 0x7F7F7F, a medium grey.
    Int(s, "BACKGROUND COLOR", SETTING_MEMBER(m_crSlotsBackground), 16777215);
    Int(s, "BORDER COLOR", SETTING_MEMBER(m_crSlotsBorder), 8355711);
    Int(s, "AUTOCENTER TIME", SETTING_MEMBER(m_nAutoCenterTime), 5);
    Int(s, "Use pre-defined lauout", SETTING_MEMBER(m_bUsePredefinedLayout), 1);
}

// The font and background keys have the same names as in the slots window section. Only the
// section name separates them, so it must differ between the two methods.
void SettingsTableBuilder::GpsWindowDefaults()
{
    const char* s = "GPS WINDOW DEFAULTS";
    FixedText(s, "ANNOTATION FONT NAME", SETTING_MEMBER(m_szGpsFontName), "Courier New", 32);
    Add(AnnotationFont(s, &CAppSettings::m_gpsFont));
    Int(s, "BACKGROUND COLOR", SETTING_MEMBER(m_crGpsBackground), 16777215);
    Int(s, "POSITION COLOR", SETTING_MEMBER(m_crGpsPosition), 0);
    Int(s, "LOGGED POSITION COLOR", SETTING_MEMBER(m_crGpsLoggedPosition), 255);
    Int(s, "BORDER COLOR", SETTING_MEMBER(m_crGpsBorder), 8355711);
    Int(s, "USER MAP COLOR", SETTING_MEMBER(m_crUserMap), 65280);
    // 15132390 is 0xE6E6E6, a light grey.
    Int(s, "SURVEY AREA COLOR", SETTING_MEMBER(m_crSurveyArea), 15132390);
    Int(s, "GPS MARK TYPE", SETTING_MEMBER(m_nGpsMarkType), 0);
    Int(s, "GPS MARK COLOR", SETTING_MEMBER(m_crGpsMark), 0);
    Int(s, "GPS MARK LINE WIDTH", SETTING_MEMBER(m_nGpsMarkLineWidth), 0);
    Int(s, "USER MAP", SETTING_MEMBER(m_bUserMap), 0);
    Text(s, "USER MAP FILE", SETTING_MEMBER(m_strUserMapFile), "");
    // Four reals share one key, which none of the helpers handles, so the read and write halves
    // are written by hand. Both must keep the order west, south, east, north.
    Add({[](CAppSettings& a, const CProfileFile& p) {
             ClipRegion& c = a.m_clipRegion;
             // A missing key gives the whole globe. The scan stops at the first number that does
             // not convert, so "10 20 x 40" changes west and south and leaves east and north; the
             // discarded result means that such a partial read is accepted.
             CTextScanner sc(p.GetString("GPS WINDOW DEFAULTS", "CLIP REGION FOR IMPORT", "-180 -90 180 90"));
             (void)(sc.Real(c.dWest) && sc.Real(c.dSouth) && sc.Real(c.dEast) && sc.Real(c.dNorth));
         },
         [](CAppSettings& a, CProfileFile& p) {
             const ClipRegion& c = a.m_clipRegion;
             // Nine decimals and single spaces: the default region is saved as "-180.000000000
             // -90.000000000 180.000000000 90.000000000".
             p.WriteString("GPS WINDOW DEFAULTS", "CLIP REGION FOR IMPORT",
                           FormatFixed(c.dWest, 9) + " " + FormatFixed(c.dSouth, 9) + " " + FormatFixed(c.dEast, 9) + " "
                               + FormatFixed(c.dNorth, 9));
         }});
    Int(s, "DO NOT CLIP MAP DURING IMPORT", SETTING_MEMBER(m_bDoNotClipMap), 0);
    Int(s, "Convert polygons into lines", SETTING_MEMBER(m_bConvertPolygonsToLines), 0);
    Int(s, "KEEP GPS MAP ASECT RATIO", SETTING_MEMBER(m_bKeepGpsAspectRatio), 1);
    Int(s, "DRAW GPS GRID LINES", SETTING_MEMBER(m_bDrawGpsGrid), 1);
    Int(s, "GPS widnow scroll margin", SETTING_MEMBER(m_nGpsScrollMargin), 50);
    Int(s, "GPS window scroll mode", SETTING_MEMBER(m_nGpsScrollMode), 1);
    Int(s, "GPS mark draw mode", SETTING_MEMBER(m_nGpsMarkDrawMode), 0);
    Int(s, "GPS logged mark mode", SETTING_MEMBER(m_nGpsLoggedMarkMode), 0);
}

void SettingsTableBuilder::Helvo12SlotsDefaults()
{
    const char* s = "HELVO 12 SLOTS DEFAULTS";
    // missing keys: the texts of the file's own defaults, coil by coil
    static const char* const defaults[3][4] = {
        {"3000.0", "6000.0", "000.0", "1000.0"},
        {"300.0", "600.0", "000.0", "100.0"},
        {"30.0", "60.0", "00.0", "10.0"},
    };
    // Columns 0 to 3 run parallel to those of defaults: scale, max, min, grid. Column 4, the wrap
    // flag, has no default text because its default is the number passed to Int below. Reordering
    // one table means reordering the other and the accessors.
    static const char* const keys[3][5] = {
        {"HELVO 12 COIL 1 SCALE", "HELVO 12 COIL 1 MAX", "HELVO 12 COIL 1 MIN", "HELVO 12 COIL 1 GRID", "HELVO 12 COIL 1 WRAP"},
        {"HELVO 12 COIL 2 SCALE", "HELVO 12 COIL 2 MAX", "HELVO 12 COIL 2 MIN", "HELVO 12 COIL 2 GRID", "HELVO 12 COIL 2 WRAP"},
        {"HELVO 12 COIL 3 SCALE", "HELVO 12 COIL 3 MAX", "HELVO 12 COIL 3 MIN", "HELVO 12 COIL 3 GRID", "HELVO 12 COIL 3 WRAP"},
    };
    // For c = 1, column 1 joins the key "HELVO 12 COIL 2 MAX", the default "600.0" and
    // m_helvoCoil[1].dMax: the index counts from 0, the key from 1.
    for (int c = 0; c < 3; ++c) {
        // SETTING_MEMBER captures nothing and so cannot carry the coil index. c is captured by
        // value because the loop is over when the entry runs, and the double& return type is
        // needed so that the assignment reaches the member and not a copy.
        Real(s, keys[c][0], [c](CAppSettings& a) -> double& { return a.m_helvoCoil[c].dScale; }, defaults[c][0], 5);
        Real(s, keys[c][1], [c](CAppSettings& a) -> double& { return a.m_helvoCoil[c].dMax; }, defaults[c][1], 5);
        Real(s, keys[c][2], [c](CAppSettings& a) -> double& { return a.m_helvoCoil[c].dMin; }, defaults[c][2], 5);
        Real(s, keys[c][3], [c](CAppSettings& a) -> double& { return a.m_helvoCoil[c].dGrid; }, defaults[c][3], 5);
        // The accessor returns BOOL& so that Int can deduce the type to cast to. A missing key
        // turns wrapping on.
        Int(s, keys[c][4], [c](CAppSettings& a) -> BOOL& { return a.m_helvoCoil[c].bWrap; }, 1);
    }
}

void SettingsTableBuilder::GpxExport()
{
    const char* s = "GPX export";
    Real(s, "Route interval", SETTING_MEMBER(m_dGpxRouteInterval), "100.0", 3);
    // The Keep helpers pass the member's current value as the default. Loading a file without the
    // key thus changes nothing, while the plain helpers would reset the member to their fixed
    // default.
    TextKeep(s, "GPX file", SETTING_MEMBER(m_strGpxFile));
    IntKeep(s, "Alternate GPX lines", SETTING_MEMBER(m_bAlternateGpxLines));
    IntKeep(s, "Alternation counter", SETTING_MEMBER(m_nAlternationCounter));
}

void SettingsTableBuilder::NewLinesCreate()
{
    const char* s = "New line(s) create";
    // If the value is in degrees, the sixth decimal is about 0.11 m of latitude, which limits how
    // exactly a line end survives saving and loading.
    Real(s, "Lat1", SETTING_MEMBER(m_dNewLineLat1), "0.0", 6);
    Real(s, "Lon1", SETTING_MEMBER(m_dNewLineLon1), "0.0", 6);
    Real(s, "Lat2", SETTING_MEMBER(m_dNewLineLat2), "0.0", 6);
    Real(s, "Lon2", SETTING_MEMBER(m_dNewLineLon2), "0.0", 6);
    Text(s, "Line annotation", SETTING_MEMBER(m_strLineAnnotation), "");
    Int(s, "Multiple lines", SETTING_MEMBER(m_bMultipleLines), 0);
    Int(s, "Total lines", SETTING_MEMBER(m_nTotalLines), 1);
    Int(s, "Line side", SETTING_MEMBER(m_nLineSide), 0);
    // The default text needs no decimal point: "100" parses to 100 and is saved as "100.000000".
    Real(s, "Line separation", SETTING_MEMBER(m_dLineSeparation), "100", 6);
    Int(s, "Line creation type", SETTING_MEMBER(m_nLineCreationType), 0);
    Real(s, "Line Azimuth", SETTING_MEMBER(m_dLineAzimuth), "0", 6);
    Real(s, "Line distance", SETTING_MEMBER(m_dLineDistance), "100", 6);
    Real(s, "Line assesment swath", SETTING_MEMBER(m_dLineAssessmentSwath), "2", 6);
    Real(s, "Line max separation", SETTING_MEMBER(m_dLineMaxSeparation), "2", 6);
    Int(s, "Line assesment parsing rule", SETTING_MEMBER(m_nLineAssessmentParsingRule), 0);
    Int(s, "Line assesment action", SETTING_MEMBER(m_nLineAssessmentAction), 0);
    Int(s, "Line assesment disable complete lines", SETTING_MEMBER(m_bLineAssessmentDisableComplete), 0);
    Int(s, "Do not count line ends", SETTING_MEMBER(m_bDoNotCountLineEnds), 0);
    // From here on, a missing key leaves the member as it was before loading, so the default comes
    // from wherever the settings object was last set.
    IntKeep(s, "Use mouse buttons 4 and 5", SETTING_MEMBER(m_bUseMouseButtons45));
    IntKeep(s, "Skip lines for race track", SETTING_MEMBER(m_nSkipLinesForRaceTrack));
    TextKeep(s, "Prefix for race track", SETTING_MEMBER(m_strRaceTrackPrefix));
}

void SettingsTableBuilder::RouteAnnotationFonts()
{
    const char* s = "Route annotations fonts";
    IntKeep(s, "Scale annotation fonts", SETTING_MEMBER(m_bScaleAnnotationFonts));
    // Unlike its neighbours, a missing key here overwrites the member, with 10.
    Real(s, "Size in meters", SETTING_MEMBER(m_dAnnotationSizeMeters), "10", 6);
    IntKeep(s, "Min size in pixels", SETTING_MEMBER(m_nAnnotationMinPixels));
    IntKeep(s, "Max size in pixels", SETTING_MEMBER(m_nAnnotationMaxPixels));
}

void SettingsTableBuilder::Tooltips()
{
    const char* s = "TOOLTIPS";
    IntKeep(s, "Color", SETTING_MEMBER(m_crTooltipColor));
    IntKeep(s, "Background", SETTING_MEMBER(m_crTooltipBackground));
    // The current value passes through the same cut when the key is missing, so the face never
    // exceeds 31 characters after loading.
    FixedTextKeep(s, "Face", SETTING_MEMBER(m_szTooltipFace), 32);
    IntKeep(s, "Height", SETTING_MEMBER(m_nTooltipHeight));
    IntKeep(s, "Weight", SETTING_MEMBER(m_nTooltipWeight));
    IntKeep(s, "Width", SETTING_MEMBER(m_nTooltipWidth));
    IntKeep(s, "Italic", SETTING_MEMBER(m_bTooltipItalic));
    // Has to stay behind the entries above: MakeTooltipFont takes no arguments and works on the
    // settings object, so running it earlier would miss values still to be loaded. Action leaves
    // the write half null, so nothing is stored for the font itself.
    Action([](CAppSettings& a, const CProfileFile&) { a.m_tooltipFont = a.MakeTooltipFont(); });
}

void SettingsTableBuilder::CogPredictor()
{
    const char* s = "COG PREDICTOR AND ANTIALIAS";
    IntKeep(s, "Antialias", SETTING_MEMBER(m_bAntialias));
    IntKeep(s, "Order", SETTING_MEMBER(m_nAntialiasOrder));
    IntKeep(s, "PenWidth", SETTING_MEMBER(m_nAntialiasPenWidth));
    IntKeep(s, "Use COG predictor", SETTING_MEMBER(m_bUseCogPredictor));
    IntKeep(s, "COG type", SETTING_MEMBER(m_nCogType));
    IntKeep(s, "COG display type", SETTING_MEMBER(m_nCogDisplayType));
    // A missing distance or time is reset to 100 or 1, whereas the entries above keep what the
    // object already holds.
    Real(s, "COG distance", SETTING_MEMBER(m_dCogDistance), "100", 6);
    Real(s, "COG time", SETTING_MEMBER(m_dCogTime), "1", 6);
}

void SettingsTableBuilder::Flags()
{
    // The two spaces after "GPS" belong to the key; with one space, it would be a different key.
    IntKeep("FLAGS", "GPS  flag decorations", SETTING_MEMBER(m_nGpsFlagDecorations));
    IntKeep("FLAGS", "Fish flag decorations", SETTING_MEMBER(m_nFishFlagDecorations));
}

void SettingsTableBuilder::GpxWizard()
{
    const char* s = "GPX WIZARD";
    IntKeep(s, "GPX WIZARD TYPE", SETTING_MEMBER(m_nGpxWizardType));
    IntKeep(s, "GPX WIZARD UNITS", SETTING_MEMBER(m_nGpxWizardUnits));
    // The four coordinates are kept as text, so they go back to the file as they were read,
    // without the rounding that parsing and formatting a real would bring.
    TextKeep(s, "GPX WIZARD START LON", SETTING_MEMBER(m_strGpxWizardStartLon));
    TextKeep(s, "GPX WIZARD START LAT", SETTING_MEMBER(m_strGpxWizardStartLat));
    TextKeep(s, "GPX WIZARD END LON", SETTING_MEMBER(m_strGpxWizardEndLon));
    TextKeep(s, "GPX WIZARD END LAT", SETTING_MEMBER(m_strGpxWizardEndLat));
    // RealAtof differs from Real when the text is not a number: "abc" sets the azimuth to 0, where
    // Real would keep the old value.
    RealAtof(s, "GPX WIZARD AZIMUTH", SETTING_MEMBER(m_dGpxWizardAzimuth), "0", 6);
    // Missing and unreadable are separate cases: no key gives 200, but a key whose text is not a
    // number gives 0. The same holds for the spacing, maximum distance and point separation below.
    RealAtof(s, "GPX WIZARD LENGTH", SETTING_MEMBER(m_dGpxWizardLength), "200", 6);
    IntKeep(s, "GPX WIZARD CREATE PARALLEL", SETTING_MEMBER(m_bGpxWizardCreateParallel));
    IntKeep(s, "GPX WIZARD PARALLEL SIDE", SETTING_MEMBER(m_nGpxWizardParallelSide));
    RealAtof(s, "GPX WIZARD ROUTE SPACING", SETTING_MEMBER(m_dGpxWizardRouteSpacing), "100", 6);
    IntKeep(s, "GPX WIZARD N PARALLEL ROUTES", SETTING_MEMBER(m_nGpxWizardParallelRoutes));
    IntKeep(s, "GPX WIZARD USE MAX DISTANCE", SETTING_MEMBER(m_bGpxWizardUseMaxDistance));
    RealAtof(s, "GPX WIZARD MAX DISTANCE", SETTING_MEMBER(m_dGpxWizardMaxDistance), "10000", 6);
    IntKeep(s, "GPX WIZARD ALTERNATE ROUTES", SETTING_MEMBER(m_bGpxWizardAlternateRoutes));
    IntKeep(s, "GPX WIZARD ALTERNATE COUNT", SETTING_MEMBER(m_nGpxWizardAlternateCount));
    IntKeep(s, "GPX WIZARD INSERT ROUTE POINTS", SETTING_MEMBER(m_bGpxWizardInsertRoutePoints));
    IntKeep(s, "GPX WIZARD ROUTE POINTS TYPE", SETTING_MEMBER(m_nGpxWizardRoutePointsType));
    RealAtof(s, "GPX WIZARD ROUTE POINTS SEPARATION", SETTING_MEMBER(m_dGpxWizardRoutePointsSeparation), "1000", 6);
    IntKeep(s, "GPX WIZARD ROUTE POINTS NUMBER", SETTING_MEMBER(m_nGpxWizardRoutePointsNumber));
    IntKeep(s, "GPX WIZARD HOW TO UPLOAD", SETTING_MEMBER(m_nGpxWizardHowToUpload));
    IntKeep(s, "GPX WIZARD START BASE CAMP", SETTING_MEMBER(m_bGpxWizardStartBaseCamp));
    TextKeep(s, "GPX WIZARD BASE CAMP PROGRAM", SETTING_MEMBER(m_strGpxWizardBaseCampProgram));
    TextKeep(s, "GPX WIZARD UPLOAD FILE", SETTING_MEMBER(m_strGpxWizardUploadFile));
    TextKeep(s, "GPX WIZARD SAVE FILE", SETTING_MEMBER(m_strGpxWizardSaveFile));
    TextKeep(s, "VARNOK TXT FILE", SETTING_MEMBER(m_strVarnokTxtFile));
    IntKeep(s, "SETUP GPS AS PATH OF GPS SURVEY", SETTING_MEMBER(m_bSetupGpsAsPathOfGpsSurvey));
    IntKeep(s, "SETUP ROUTES AS PATH OF GPS SURVEY", SETTING_MEMBER(m_bSetupRoutesAsPathOfGpsSurvey));
    IntKeep(s, "SAVE AS VARNOK TXT", SETTING_MEMBER(m_bSaveAsVarnokTxt));
    IntKeep(s, "SAVE AS GPX", SETTING_MEMBER(m_bSaveAsGpx));
}

// All three entries keep the current value, so a file without this section leaves the bitmap size
// and the auto-size flag as they were before loading.
void SettingsTableBuilder::GpsWindowBitmapSize()
{
    const char* s = "GPS WINDOW BITMAP SIZE";
    IntKeep(s, "GPS WINDOW BITMAP HEIGHT", SETTING_MEMBER(m_nGpsBitmapHeight));
    IntKeep(s, "GPS WINDOW BITMAP WIDTH", SETTING_MEMBER(m_nGpsBitmapWidth));
    IntKeep(s, "GPS WINDOW AUTO SIZE", SETTING_MEMBER(m_bGpsBitmapAutoSize));
}
