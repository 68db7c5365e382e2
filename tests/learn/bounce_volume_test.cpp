/*
 * Tests the disk-space checks made before a bounce. formatFileSize writes byte counts in
 * 1000-based units, and bounceDiskSpaceRefusal turns a selection's length in seconds and the free
 * bytes into a refusal text or none. mountPointOf and volumeNameOfMountPoint name the disk holding
 * a folder from mountinfo text. SystemBounceVolume is then run against this machine and against a
 * mountinfo file the test writes.
 */
#include "learn/bounce_volume.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace brontel::learn;

TEST(FormatFileSize, DecimalUnitsAsAFileManagerWritesThem) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // 999,499 rounds to 999 KB, but 999,500 would round to 1000 KB and so is written 1 MB;
    // 999,960,000 likewise becomes 1 GB. Below 1,000 the count is exact, with 0 shown as "Zero
    // KB".
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'000, "1 KB"},
        {1'499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // rounding carries into the next unit
        {629'145'600, "629.1 MB"},
        {734'003'200, "734 MB"},
        {999'960'000, "1 GB"},
        {1'200'000'000, "1.2 GB"},
        {1'305'235'456, "1.31 GB"},
        {2'000'000'000'000, "2 TB"},
        {INT64_MAX, "9.22 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(BounceDiskSpace, RefusalTexts) {
    const std::string veryLow =
        "Very low disk space on \"Scratch\" (629.1 MB free). Free up space, or move the Bounce "
        "Work Folder to a roomier disk from Help > Debug, before running a Learn.";
    // 600 × 1024 × 1024 = 629,145,600 bytes, shown as 629.1 MB, gets the "very low" wording for an
    // empty selection; 800 MiB does not.
    EXPECT_EQ(bounceDiskSpaceRefusal(0, 600 * 1024 * 1024LL, "Scratch"), veryLow);
    EXPECT_EQ(bounceDiskSpaceRefusal(0, 800 * 1024 * 1024LL, "Scratch"), std::nullopt);
    // Under a thousandth of a second costs no byte: still the "very low" wording.
    EXPECT_EQ(bounceDiskSpaceRefusal(0.000001, 600 * 1024 * 1024LL, "Scratch"), veryLow);
    // Against 1.2 GB free, a 1,200 s selection needing about 1.31 GB is refused with the shortfall
    // wording.
    EXPECT_EQ(bounceDiskSpaceRefusal(1200, 1'200'000'000, std::string()),
              "Not enough free space for the bounce: about 1.31 GB needed, 1.2 GB free on the "
              "disk. Free up space, or move the Bounce Work Folder to a roomier disk from Help > "
              "Debug.");
    // Free space not known refuses nothing.
    EXPECT_EQ(bounceDiskSpaceRefusal(1200, std::nullopt, "Scratch"), std::nullopt);
    EXPECT_EQ(bounceDiskSpaceRefusal(1200, -1, "Scratch"), std::nullopt);
    // An absurd selection is refused, not overflowed.
    const auto huge = bounceDiskSpaceRefusal(1e300, 1'000'000'000'000'000, "Scratch");
    ASSERT_TRUE(huge.has_value());
    EXPECT_NE(huge->find("Not enough free space"), std::string::npos);
}

TEST(BounceDiskSpace, AFullDiskIsRefusedLikeAnyShortfallAndAnUnnamedDiskIsNotQuoted) {
    struct Case {
        const char* name;
        double seconds;
        std::optional<int64_t> freeBytes;
        std::optional<std::string> volume;
        std::optional<std::string> refusal;
    };
    // A full disk is refused in either wording and shown as Zero KB; an empty volume name reads as
    // "the disk", without quotes.
    const Case cases[] = {
        {"full named disk, no bounds", 0, 0, "Scratch",
         "Very low disk space on \"Scratch\" (Zero KB free). Free up space, or move the Bounce "
         "Work Folder to a roomier disk from Help > Debug, before running a Learn."},
        {"full unnamed disk, a selection", 60, 0, std::nullopt,
         "Not enough free space for the bounce: about 734 MB needed, Zero KB free on the disk. "
         "Free up space, or move the Bounce Work Folder to a roomier disk from Help > Debug."},
        {"one byte on the root volume", 0, 1, std::string(),
         "Very low disk space on the disk (1 byte free). Free up space, or move the Bounce Work "
         "Folder to a roomier disk from Help > Debug, before running a Learn."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bounceDiskSpaceRefusal(c.seconds, c.freeBytes, c.volume), c.refusal) << c.name;
    }
}

TEST(BounceVolumeName, FromTheLongestMountPointHoldingTheFolder) {
    // The lines follow the kernel's mountinfo layout, with the mount point in the fifth field and
    // a space written as \040. Scratch is mounted twice, and the garbage line must be skipped
    // without failing the parse.
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:35 / /tmp rw shared:2 - tmpfs tmpfs rw\n"
        "51 22 8:17 / /media/me/Scratch rw shared:3 - ext4 /dev/sdb1 rw\n"
        "52 22 8:33 / /media/me/Scratch\\040Disk rw shared:4 - ext4 /dev/sdc1 rw\n"
        "53 51 8:49 / /media/me/Scratch/deep rw shared:5 - ext4 /dev/sdd1 rw\n"
        "54 22 8:50 / /media/me/Scratch rw shared:6 - ext4 /dev/sde1 rw\n"
        "garbage\n";
    struct Case {
        const char* path;
        std::optional<std::string> mountPoint;
        std::optional<std::string> name;
    };
    // /home falls only under /, which has no name; Scratch2 must not match the Scratch mount;
    // Scratch/deep wins over Scratch as the longer match; and /tmp is named by its last path part.
    const Case cases[] = {
        {"/home/me/Bounces", "/", std::nullopt},
        {"/tmp", "/tmp", "tmp"},
        {"/media/me/Scratch/Bounces", "/media/me/Scratch", "Scratch"},
        {"/media/me/Scratch Disk/Bounces", "/media/me/Scratch Disk", "Scratch Disk"},
        {"/media/me/Scratch2/Bounces", "/", std::nullopt},  // a prefix of the name is not a folder
        {"/media/me/Scratch/deep/x", "/media/me/Scratch/deep", "deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto mountPoint = mountPointOf(mountInfo, c.path);
        EXPECT_EQ(mountPoint, c.mountPoint);
        EXPECT_EQ(mountPoint ? volumeNameOfMountPoint(*mountPoint) : std::nullopt, c.name);
    }
    // Empty mountinfo gives no mount point, not even /.
    EXPECT_EQ(mountPointOf("", "/x"), std::nullopt);
}

TEST(SystemBounceVolume, ReadsThisMachine) {
    brontel::testing::TempDir dir;
    SystemBounceVolume volume;
    // A real temp folder reports available bytes, and a folder that does not exist gives no free
    // bytes.
    const auto space = volume.capacity(dir.path());
    ASSERT_TRUE(space.availableBytes.has_value());
    EXPECT_GT(*space.availableBytes, 0);
    EXPECT_EQ(volume.capacity(dir / "missing" / "folder").freeBytes(), std::nullopt);

    // A mountinfo of our own: the folder's name comes from the mount point that holds it.
    const fs::path info = dir / "mountinfo";
    // The written mountinfo mounts the temp folder itself, so Bounces inside it takes the temp
    // folder's last path part as its name.
    brontel::testing::writeFile(info, "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / " +
                                          dir.path().string() + " rw - ext4 /dev/sdb1 rw\n");
    SystemBounceVolume ours(info);
    fs::create_directories(dir / "Bounces");
    EXPECT_EQ(ours.name(dir / "Bounces"), dir.path().filename().string());
    EXPECT_EQ(ours.name("/somewhere/else"), std::nullopt);
    // An unreadable mountinfo path gives no name.
    EXPECT_EQ(SystemBounceVolume(dir / "no-such-file").name(dir.path()), std::nullopt);
}

}  // namespace
