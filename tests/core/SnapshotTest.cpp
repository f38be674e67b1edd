#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/LoaderApp.h"
#include "image/Sha256.h"
#include "support/ImageFiles.h"
#include "support/PtyPair.h"
#include "support/SimFixture.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Overwrite(const std::string& path, const Bytes& bytes, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// What happens to the image file after its check.
struct FileChange {
    const char* name;
    std::function<void(const std::string& path, const std::string& folder)> apply;
};

// Another model's valid image, as someone might copy over the file.
Bytes OtherImage() {
    test::ProgramImage other;
    other.identityCode = 0x701C3619;
    other.seed = 99;
    other.erasedShare = 0.5;
    return test::MakeProgramImage(other);
}

const FileChange kChanges[] = {
    {"rewritten in place",
     [](const std::string& p, const std::string&) { Overwrite(p, OtherImage(), O_TRUNC); }},
    {"copied over",
     [](const std::string& p, const std::string& dir) {
         const std::string other = dir + "/other.bin";
         std::ofstream(other, std::ios::binary)
             .write(reinterpret_cast<const char*>(OtherImage().data()), 327680);
         std::filesystem::copy_file(other, p, std::filesystem::copy_options::overwrite_existing);
     }},
    {"renamed over",
     [](const std::string& p, const std::string& dir) {
         const std::string other = dir + "/other.bin";
         const Bytes bytes = OtherImage();
         std::ofstream(other, std::ios::binary)
             .write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
         ASSERT_EQ(std::rename(other.c_str(), p.c_str()), 0);
     }},
    {"appended to", [](const std::string& p,
                       const std::string&) { Overwrite(p, Bytes(300 * 128, 0x55), O_APPEND); }},
    {"truncated", [](const std::string& p,
                     const std::string&) { ASSERT_EQ(::truncate(p.c_str(), 1000 * 128), 0); }},
    {"deleted",
     [](const std::string& p, const std::string&) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
    {"replaced by a FIFO",
     [](const std::string& p, const std::string&) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
     }},
};

enum class Moment { VersionQuestion, StartFrame, MidLoad };

TEST(Snapshot, TheUnitGetsExactlyTheCheckedBytesWhateverHappensToTheFile) {
    for (const Moment moment : {Moment::VersionQuestion, Moment::StartFrame, Moment::MidLoad}) {
        for (const FileChange& change : kChanges) {
            SCOPED_TRACE(std::string(change.name) + " at moment " +
                         std::to_string(static_cast<int>(moment)));
            // Mostly erased, so that a load is quick; the unit is at version 5 like the file.
            test::ProgramImage shape;
            shape.fileVersion = 5;
            shape.erasedShare = 0.97;
            const Bytes checked = test::MakeProgramImage(shape);
            test::TempDir files;
            const std::string path = files.Write("BRNR15M_V5.BIN", checked);

            sim::UnitConfig unit;
            bool changed = false;
            auto changeOnce = [&] {
                if (!changed) {
                    changed = true;
                    change.apply(path, files.Path());
                }
            };
            if (moment == Moment::StartFrame) {
                unit.onStartFrame = changeOnce;
            }
            test::SimBench b(unit);
            ASSERT_TRUE(b.started);
            b.dlg->m_strFilePath = path;
            b.dlg->m_strFileName = "BRNR15M_V5.BIN";
            b.dlg->m_bAutoLoad = true;
            if (moment == Moment::VersionQuestion) {
                b.wnd.onQuestion = [&](const std::string& q) {
                    if (q == "Identical Versions") {
                        changeOnce();
                    }
                };
            } else if (moment == Moment::MidLoad) {
                // About halfway: events are let through before each of the
                // some 80 frames.
                b.wnd.onDispatch = [&](int pass) {
                    if (pass == 40) {
                        changeOnce();
                    }
                };
            }

            b.dlg->OnConnectLoad();

            EXPECT_TRUE(changed);
            EXPECT_EQ(b.wnd.GetItemText(1011), "All Done");
            EXPECT_EQ(b.dlg->m_nOutcome, LoadOutcome::Loaded);
            ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
            // Nothing beyond the checked image, and the checked image whole.
            EXPECT_EQ(b.unit.MemoryImage(0, checked.size() + 400 * 128), [&] {
                Bytes expect = checked;
                expect.resize(checked.size() + 400 * 128, 0xFF);
                return expect;
            }());
            EXPECT_EQ(b.dlg->m_report.sha256, Sha256Hex(checked));
            EXPECT_EQ(b.dlg->m_report.blocksTotal, 2560u);
            EXPECT_EQ(b.dlg->m_report.blocksWritten + b.dlg->m_report.blocksSkipped, 2560u);
            EXPECT_EQ(b.unit.Snapshot().blockFrames.size(), b.dlg->m_report.blocksWritten);
        }
    }
}

TEST(Snapshot, ImagesThatWouldBlockAReadAreRefusedAtOnce) {
    // A FIFO without a writer and a terminal, named on the command line: the
    // run ends with the file refused instead of waiting for ever.
    test::TempDir files;
    const std::string fifo = files.Path() + "/BRNR15M_V6.BIN";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::PtyPair terminal;
    ASSERT_TRUE(terminal.Open());
    const std::string tty = files.Path() + "/BRNR15M_TTY.BIN";
    ASSERT_EQ(::symlink(terminal.SlavePath().c_str(), tty.c_str()), 0);
    for (const std::string& path : {fifo, tty}) {
        test::SimBench b;
        ASSERT_TRUE(b.started);
        int status = -1;
        TermiosPort port;
        test::MemoryWindow wnd;
        LoaderApp::InitInstance("- c1 s0 f" + path, wnd, port, &status);
        EXPECT_EQ(status, 5) << path;
        EXPECT_EQ(wnd.GetItemText(1002), " Error in File");
        EXPECT_EQ(wnd.GetItemText(1003), " Not Found");
        EXPECT_NE(wnd.Item(1003).toolTip.find("Not a regular file"), std::string::npos)
            << wnd.Item(1003).toolTip;
        EXPECT_TRUE(b.unit.Snapshot().startFrames.empty());
    }
}

// The real line, except that the end frame finds it gone (its write takes
// nothing), or that its bytes never drain (CTS dropped for good).
class EndFrameLost final : public SerialPort {
  public:
    EndFrameLost(SerialPort& inner, bool writeFails) : m_inner(inner), m_writeFails(writeFails) {}
    bool Open(const std::string& device) override { return m_inner.Open(device); }
    bool IsOpen() const override { return m_inner.IsOpen(); }
    void Close() override { m_inner.Close(); }
    bool GetState(LineSettings& s) override { return m_inner.GetState(s); }
    bool SetState(const LineSettings& s) override { return m_inner.SetState(s); }
    void PurgeRx() override { m_inner.PurgeRx(); }
    bool CtsHold() override { return m_inner.CtsHold(); }
    int Write(const std::uint8_t* data, int n) override {
        m_atEnd = n == 133 && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF;
        return m_atEnd && m_writeFails ? 0 : m_inner.Write(data, n);
    }
    bool WaitTxEmpty(std::uint32_t ms) override {
        return m_atEnd && !m_writeFails ? false : m_inner.WaitTxEmpty(ms);
    }
    bool Flush(std::uint32_t ms) override {
        return m_atEnd && !m_writeFails ? false : m_inner.Flush(ms);
    }
    int Read(std::uint8_t* data, int n, std::uint32_t ms) override {
        return m_inner.Read(data, n, ms);
    }
    int ErrorNumber() const override { return m_inner.ErrorNumber(); }
    const std::string& ErrorText() const override { return m_inner.ErrorText(); }
    const std::string& DevicePath() const override { return m_inner.DevicePath(); }

  private:
    SerialPort& m_inner;
    bool m_writeFails;
    bool m_atEnd = false;
};

TEST(Snapshot, AnEndFrameThatNeverLeftIsAFailedLoad) {
    test::ProgramImage shape;
    shape.erasedShare = 0.97;
    const Bytes image = test::MakeProgramImage(shape);
    for (const bool writeFails : {true, false}) {
        SCOPED_TRACE(writeFails ? "write takes nothing" : "never drains");
        test::TempDir files;
        sim::UnitConfig config;
        config.linkPath = files.Path() + "/com1";
        sim::SimUnit linked(config);
        ASSERT_TRUE(linked.Start());
        setenv("TOLVANE_COM1", linked.DevicePath().c_str(), 1);
        TermiosPort real;
        EndFrameLost port(real, writeFails);
        test::MemoryWindow wnd;
        int status = -1;
        LoaderApp::InitInstance("- c1 s0 f" + files.Write("BRNR15M_V6.BIN", image), wnd, port,
                                &status);
        unsetenv("TOLVANE_COM1");
        EXPECT_EQ(status, 7);
        EXPECT_EQ(wnd.GetItemText(1011), "Load Failed");
        EXPECT_EQ(wnd.GetItemText(1006), "No Connection");
        EXPECT_FALSE(wnd.ended);
        EXPECT_FALSE(real.IsOpen());
        EXPECT_EQ(linked.MemoryImage(0, image.size()), image) << "every block did arrive";
    }
}

TEST(Sha256, KnownDigests) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.input.data());
        EXPECT_EQ(Sha256Hex({p, c.input.size()}), c.digest) << c.input.size();
    }
}

}  // namespace
}  // namespace tolvane
