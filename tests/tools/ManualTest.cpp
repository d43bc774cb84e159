// The build writes the operator's manual beside the program as a PDF that a
// viewer reads back as the manual's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

const std::filesystem::path kManual = std::filesystem::path(VARNOK_BIN_DIR) / "varnok.pdf";

// The page text as poppler extracts it, with runs of blanks and line ends made one blank.
std::string PdfText(const std::filesystem::path& pdf)
{
    const std::string command = "pdftotext -enc UTF-8 '" + pdf.string() + "' - 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return {};
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    const int status = pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::string flat;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        if (!blank)
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

TEST(Manual, TheBuildWritesAReadablePdfOfTheManualBesideTheProgram)
{
    ASSERT_TRUE(std::filesystem::exists(kManual)) << kManual;
    std::ifstream in(kManual, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");

    const std::string text = PdfText(kManual);
    ASSERT_FALSE(text.empty()) << "pdftotext read nothing";
    // The chapters an operator looks for, and the facts that differ on this platform.
    for (const char* words : {"Varnok operator's manual", "Starting Varnok and the demo survey", "Survey Wizard",
                              "Devices and serial ports", "COM33", "/dev/ttyUSB0", "PORT MAP", "Logging",
                              "Flags and comments", "Map and routes", "Outputs", "Printing", "Playback",
                              "Files a survey writes", ".COMMENT", ".FLAGS", ".loginfo.csv"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
}

} // namespace
