#include "shell/bitmap_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"

namespace nixa {
namespace {

struct NameCase {
    const char* name;
    const char* imagePath;
    const char* currentFile;
    const char* bitmap;
    const char* png;
};

TEST(BitmapName, FollowsTheLogsFileName)
{
    const NameCase cases[] = {
        {"plain log", "/prog/", "/logs/2017-06-12.kss", "/prog/2017-06-12.bmp", "/prog/2017-06-12.png"},
        {"kss inside the name", "/prog/", "/logs/kss_day1.kss", "/prog/bmp_day1.bmp", "/prog/bmp_day1.png"},
        {"image folder named kss stays", "/kss/", "/kss/pass.kss", "/kss/pass.bmp", "/kss/pass.png"},
        {"log folder named kss is dropped", "/prog/", "/kss/pass.kss", "/prog/pass.bmp", "/prog/pass.png"},
        {"other extension", "/prog/", "/logs/pass.txt", "/prog/pass.txt.bmp", "/prog/pass.txt.png"},
        {"no dot", "/prog/", "/logs/pass", "/prog/pass.bmp", "/prog/pass.png"},
        {"prefix without separator", "/SHOTS", "/logs/2017-06-12.kss", "/SHOTS2017-06-12.bmp", "/SHOTS2017-06-12.png"},
        {"case must match", "/prog/", "/logs/pass.KSS", "/prog/pass.KSS.bmp", "/prog/pass.KSS.png"},
        {"no overlap, left to right", "/prog/", "/logs/kssss.kss", "/prog/bmpss.bmp", "/prog/bmpss.png"},
        {"bmp only inside the name", "/prog/", "/logs/bmp.kss.log", "/prog/bmp.bmp.log.bmp", "/prog/bmp.bmp.log.png"},
        {"would name the log itself", "/logs/", "/logs/shot.bmp", "/logs/shot.bmp.bmp", "/logs/shot.bmp.png"},
        {"relative log without folder", "/prog/", "pass.kss", "/prog/pass.bmp", "/prog/pass.png"},
        {"blanks stay", "/my shots/", "/logs/pass 1.kss", "/my shots/pass 1.bmp", "/my shots/pass 1.png"},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string bitmap = BitmapPath(row.imagePath, row.currentFile);
        EXPECT_EQ(bitmap, row.bitmap);
        EXPECT_EQ(PngPath(bitmap), row.png);
    }
}

TEST(BitmapName, NeverNamesTheLogUnderAnotherSpelling)
{
    const auto folder = std::filesystem::temp_directory_path() / "nixa_bitmap_name_test";
    std::filesystem::create_directories(folder);
    const std::string log = (folder / "shot.bmp").string();
    test::WriteFile(log, std::string_view("log"));

    const std::string bitmap = BitmapPath(folder.string() + "/./", log);
    EXPECT_EQ(bitmap, folder.string() + "/./shot.bmp.bmp");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace nixa
