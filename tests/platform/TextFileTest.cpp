#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("varnok-") + name + "-" + std::to_string(getpid())))
        .string();
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(TextFile, WritesCrLfAndAppends)
{
    const std::string path = TempPath("text-write");
    CTextFile f;
    ASSERT_TRUE(f.Open(path, CTextFile::modeWrite));
    EXPECT_TRUE(f.WriteString("a\nb\r\nc"));
    EXPECT_TRUE(f.WriteLine("d\xB0"));
    EXPECT_TRUE(f.WriteString("x\r")); // a CR LF split over two writes stays one line end
    EXPECT_TRUE(f.WriteString("\ny\n\n"));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\ncd\xB0\r\nx\r\ny\r\n\r\n");

    ASSERT_TRUE(f.Open(path, CTextFile::modeAppend));
    EXPECT_TRUE(f.WriteLine("e"));
    f.Close();
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\ncd\xB0\r\nx\r\ny\r\n\r\ne\r\n");

    ASSERT_TRUE(f.Open(path, CTextFile::modeWrite)); // truncates
    f.Close();
    EXPECT_EQ(ReadBytes(path), "");
    std::filesystem::remove(path);
}

TEST(TextFile, ReadsEitherLineEndAndFlagsAnUnendedLastLine)
{
    const std::string path = TempPath("text-read");
    {
        std::ofstream out(path, std::ios::binary);
        out << "one\r\ntwo\nin\rside\n\r\n\nlast";
    }
    struct Line
    {
        std::string text;
        bool terminated;
    };
    const Line expected[] = {{"one", true}, {"two", true}, {"in\rside", true}, {"", true}, {"", true}, {"last", false}};
    CTextFile f;
    ASSERT_TRUE(f.Open(path, CTextFile::modeRead));
    std::string line;
    bool terminated = true;
    for (const Line& e : expected) {
        ASSERT_TRUE(f.ReadLine(line, &terminated));
        EXPECT_EQ(line, e.text);
        EXPECT_EQ(terminated, e.terminated) << e.text;
    }
    EXPECT_FALSE(f.ReadLine(line));
    f.Close();

    // a file ending in its line end has no unended line
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "only\r\n";
    }
    ASSERT_TRUE(f.Open(path, CTextFile::modeRead));
    ASSERT_TRUE(f.ReadLine(line, &terminated));
    EXPECT_TRUE(terminated);
    EXPECT_FALSE(f.ReadLine(line, &terminated));
    f.Close();
    std::filesystem::remove(path);
    EXPECT_FALSE(f.Open(path, CTextFile::modeRead));
}
