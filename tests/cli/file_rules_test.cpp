// The files around the command: it reads regular files only, no larger than a limit, writes a
// report only where that destroys nothing it was not asked to replace, and prints nothing from
// a file that could drive the terminal.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_halvenor.hpp"

namespace {

namespace fs = std::filesystem;
using hv::cli::testing::CommandRun;
using hv::cli::testing::halvenor;
using hv::test_files::read_bytes;

const std::string EXAMPLE = std::string(HV_SOURCE_DIR) + "/examples/optimization_export.xml";
// A hang on a FIFO must fail the test, not stall the suite.
const std::string WITHIN = "timeout 60";

// Gives each test an empty folder and helpers that put ordinary files, FIFOs and sockets in it and
// return the path as text. The folder is named after the process, so runs side by side do not
// meet, while the tests of one process reuse the name one after another.
class FileRules : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hv_file_rules_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Removing entries needs write and search rights on the folder that holds them, so the
        // owner gets them back first.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string fifo(const std::string& name) {
        const fs::path p = dir / name;
        EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
        return p.string();
    }
    std::string socket_file(const std::string& name) {
        const fs::path p = dir / name;
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
        // Binding is what creates the entry in the folder. It stays there after the descriptor is
        // closed, which is all the test needs.
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
        return p.string();
    }
    fs::path dir;
};

TEST_F(FileRules, OnlyRegularFilesWithinTheLimitAreRead) {
    // 2000 bytes lies above both limits tried below, 1000 and 1K. The message for 1K must say
    // 1024, which shows that K is read as 1024 and not as 1000.
    const std::string small = write("small.csv", std::string(2000, 'x'));
    struct Case {
        std::string args;
        std::string message;
    };
    // The FIFO and the socket are made while this array is built, before the first run. The --oos
    // case pairs a readable export with a device, so the refusal has to come from the second file.
    const Case cases[] = {
        {"inspect '" + fifo("pipe.csv") + "'", "it is a FIFO (named pipe), not a regular file"},
        {"inspect /dev/zero", "it is a character device, not a regular file"},
        {"inspect '" + dir.string() + "'", "it is a directory, not a regular file"},
        {"inspect '" + socket_file("sock.csv") + "'", "it is a socket, not a regular file"},
        {"inspect '" + small + "' --max-bytes 1000",
         "it holds 2000 bytes, more than the limit of 1000 bytes. Pass --max-bytes"},
        {"analyze '" + small + "' --max-bytes 1K", "more than the limit of 1024 bytes"},
        {"analyze '" + EXAMPLE + "' --oos /dev/zero", "it is a character device"},
        {"inspect '" + small + "' --max-bytes lots", "--max-bytes"},
    };
    for (const Case& c : cases) {
        const CommandRun r = halvenor(c.args, WITHIN);
        // Exit code 2 stands for input or arguments that were refused. When the time limit
        // strikes, timeout itself ends with 124, so a hang fails here.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // A limit above the size reads the file.
    const CommandRun r = halvenor("inspect '" + EXAMPLE + "' --max-bytes 1G", WITHIN);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(FileRules, PdfNeverReplacesWhatItWasNotAskedToMake) {
    const std::string text = "a,b\n1,2\n";
    // Copies stand in for the example, because the runs below name their own inputs as the report;
    // a broken rule then spoils only files in the test folder.
    const std::string copy = write("export.xml", read_bytes(EXAMPLE));
    const std::string later = write("later.xml", read_bytes(EXAMPLE));
    const std::string notes = write("notes.txt", text);
    // The link is the same file under another name with a .pdf ending, so comparing path texts
    // would not notice that the report would overwrite the input.
    fs::create_hard_link(copy, dir / "linked.pdf");
    struct Case {
        std::string pdf;
        std::string message;
    };
    const Case cases[] = {
        {copy, "is the file being analysed"},
        {(dir / "linked.pdf").string(), "is the file being analysed"},
        {later, "is the file being analysed"},
        {fifo("out.pdf"), "is a FIFO (named pipe); the report is written only to a regular file"},
        {"/dev/null", "is a character device"},
        {notes, "exists and is not a PDF; pass --force to replace it"},
    };
    for (const Case& c : cases) {
        // With --json a finished run would print a result, so the empty output checked below shows
        // that a refused report path stops the run before anything is printed.
        const CommandRun r = halvenor(
            "analyze '" + copy + "' --oos '" + later + "' --json --pdf '" + c.pdf + "'", WITHIN);
        EXPECT_EQ(r.status, 2) << c.pdf;
        EXPECT_TRUE(r.out.empty()) << c.pdf;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.pdf << ": " << r.err;
    }
    EXPECT_EQ(read_bytes(copy), read_bytes(EXAMPLE));
    EXPECT_EQ(read_bytes(later), read_bytes(EXAMPLE));
    EXPECT_EQ(read_bytes(notes), text);

    // With --force the text file is replaced by the report; an earlier PDF needs no --force.
    const CommandRun forced = halvenor("analyze '" + copy + "' --pdf '" + notes + "' --force");
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_bytes(notes).substr(0, 5), "%PDF-");
    // The file is still called notes.txt, so what lets it be replaced is its PDF content, not its
    // ending.
    const CommandRun again = halvenor("analyze '" + copy + "' --pdf '" + notes + "'");
    EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(FileRules, PdfWriteFailuresNameTheirCause) {
    const CommandRun missing =
        halvenor("analyze '" + EXAMPLE + "' --pdf '" + (dir / "none" / "r.pdf").string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("PDF build failed: cannot write a file in the folder " +
                               (dir / "none").string() + ": No such file or directory"),
              std::string::npos)
        << missing.err;

    // A read-only folder stops only an unprivileged user; root is run as nobody for this.
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    fs::permissions(dir, fs::perms::all);  // nobody must reach the folder and the export
    // Read and search rights let a user enter and list the folder, but without write permission no
    // file can be created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::string as_user;
    if (::geteuid() == 0) {
        // Tries the switch on the command true first, so a machine without a working setpriv skips
        // the test rather than failing it.
        if (std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true "
                        ">/dev/null 2>&1") != 0)
            GTEST_SKIP() << "running as root and cannot drop to nobody with setpriv";
        as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
    }
    const std::string input = write("export.xml", read_bytes(EXAMPLE));
    fs::permissions(input, fs::perms::all);
    const CommandRun r =
        halvenor("analyze '" + input + "' --pdf '" + (locked / "r.pdf").string() + "'", as_user);
    // Code 2 with these words means that the export itself could not be opened, for instance below
    // a private home folder. The failure under test gives 1, so it is not skipped by mistake.
    if (r.status == 2 && r.err.find("Permission denied") != std::string::npos &&
        r.err.find("cannot open") != std::string::npos)
        GTEST_SKIP() << "nobody cannot reach the build folder: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("PDF build failed: cannot write a file in the folder " + locked.string() +
                         ": Permission denied"),
              std::string::npos)
        << r.err;
    // A failed write must leave no partial or temporary file behind.
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(FileRules, SummaryPrintsNoControlCharactersFromTheFile) {
    // Two header cells carry terminal commands: one sets the window title and ends with the bell
    // byte, the other clears the screen.
    std::string csv = "Profit Factor,Profit,Lots\x1b]0;owned\x07,Period\x1b[2J\n";
    for (int i = 0; i < 12; ++i)
        csv += std::to_string(1.1 + 0.05 * i) + "," + std::to_string(1000 + 10 * i) + "," +
               std::to_string(i % 5) + "," + std::to_string(10 + i % 4) + "\n";
    // The file name holds an escape too, because the summary prints the name of the out-of-sample
    // file.
    const std::string path = write("esc\x1b[31m.csv", csv);
    const CommandRun r = halvenor("analyze '" + path + "' --oos '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    // The escape byte becomes U+FFFD, written EF BF BD in UTF-8, and the printable rest, [2J,
    // stays as visible text.
    EXPECT_NE(r.out.find("Period\xEF\xBF\xBD[2J = "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Out-of-sample (esc\xEF\xBF\xBD[31m.csv)"), std::string::npos) << r.out;
    // The JSON form keeps the names exact (escaped by JSON itself).
    const CommandRun j = halvenor("analyze '" + path + "' --json");
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("\\u001b[2J"), std::string::npos);

    const CommandRun missing = halvenor("inspect '" + (dir / "no\x1b[2Jfile.csv").string() + "'");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

TEST_F(FileRules, AnExportWithOneDistinctResultIsAUserError) {
    std::string csv = "Profit Factor,Profit,Period\n";
    // Twelve rows with profit factor 1.5 and profit 100, while Period runs from 10 to 21: the
    // inputs differ but the results do not, so no pass can be ranked above another.
    for (int i = 0; i < 12; ++i) csv += "1.5,100," + std::to_string(10 + i) + "\n";
    const CommandRun r = halvenor("analyze '" + write("same.csv", csv) + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Every pass in this export has the same result"), std::string::npos)
        << r.err;
}

}  // namespace
