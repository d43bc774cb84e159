#pragma once
// Locale-free number text for the settings file and other stored texts: the
// scanf-like reads the file formats were made with ("%d", "%lX", "%lf"), without
// accepting hexadecimal floats, "inf" or "nan", and the printf-like fixed and
// general formats, independent of LC_NUMERIC.
#include <cstddef>
#include <string>
#include <string_view>

// Reads a decimal number as atof does, whatever the locale: leading white space,
// an optional sign, digits with an optional point, an optional exponent. Hex
// ("0x1A" reads as 0), "inf" and "nan" are not numbers. `used` is the count of
// characters taken, 0 when there is no number (the value is then 0).
struct ScannedDouble
{
    double value = 0.0;
    std::size_t used = 0;
};
// With dExponent, "D"/"d" also mark the exponent ("1.5D3" is 1500), as numbers
// written by FORTRAN programs and some instruments have it.
ScannedDouble ScanDouble(std::string_view text, bool dExponent = false);
// The value alone, as atof gives it.
inline double AtofC(std::string_view text) { return ScanDouble(text).value; }

// Reads one real at the start of text: leading white space skipped, the number
// ends at the first character that cannot continue it. false when the text does
// not begin with a number (value untouched).
bool ParseRealPrefix(const std::string& text, double& value);
// The same, but 0 when the text does not begin with a number (atof).
double TextToReal(const std::string& text);

// A cursor over a text, converting fields in the manner of sscanf: each read
// skips white space first and stops at the first character that cannot continue
// the field; a failed read leaves the value and the cursor unchanged.
class CTextScanner
{
public:
    explicit CTextScanner(const std::string& text) : m_text(text) {}

    bool Int(int& value);              // "%d" (saturates at the int range)
    bool Long(long long& value);       // "%ld"
    bool Hex(unsigned long& value);    // "%lX" / "%x": optional 0x prefix
    bool Real(double& value);          // "%lf"
    bool Float(float& value);          // "%f"
    bool Word(std::string& value);     // "%s"
    bool Literal(char c);              // a literal character of the format (no blanks skipped)
    void SkipBlanks();
    std::string Rest() const { return m_text.substr(m_pos); }
    size_t Position() const { return m_pos; }

private:
    std::string m_text;
    size_t m_pos = 0;
};

// printf "%.Nf" (N decimals), "%g" and "%lX", in the "C" locale whatever the process locale.
std::string FormatFixed(double value, int decimals);
std::string FormatGeneral(double value);
std::string FormatHexUpper(unsigned long value);
