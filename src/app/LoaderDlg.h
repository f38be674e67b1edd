// The loader's state record, LoaderDlg: every operation of the loader declared once,
// defined in the folder of the subsystem it belongs to.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/LoadOutcome.h"
#include "app/LoadReport.h"
#include "image/ImageSnapshot.h"
#include "link/ConnectResult.h"
#include "platform/Controls.h"
#include "platform/DialogWindow.h"
#include "platform/ReadOnlyFile.h"
#include "platform/SerialPort.h"
#include "res/ProgramTitle.h"

namespace tolvane {

// The loader's main dialog (template 102) and the owner of all its state.
// Every operation of the loader is a member that works on this record; the
// window is reached only through DialogWindow and the line only through SerialPort.
class LoaderDlg : public DialogHandler {
  public:
    LoaderDlg(DialogWindow& wnd, SerialPort& port);
    ~LoaderDlg() override;
    LoaderDlg(const LoaderDlg&) = delete;
    LoaderDlg& operator=(const LoaderDlg&) = delete;

    // Window (app/LoaderDlg.cpp).
    void DoDataExchange();
    bool OnInitDialog() override;
    void OnCommand(int controlId, int notification) override;
    void OnTimer(int timerId) override;
    void OnSysCommand(int command) override;
    void OnOK() override;
    void OnCancel() override;
    std::int64_t OnCtlColor(int controlId) override;
    int OnQueryDragIcon() const { return m_hIcon; }

    // Port and link (link/: OpenPort.cpp, Transact.cpp, IdentifyUnit.cpp, and
    // ConnectToUnit.cpp for the rest). UpdateControls also runs the file check,
    // CheckImageFile, whenever a unit is connected.
    int OpenPort();
    // The reply is awaited for m_nMsPerByte ms per byte of request and reply
    // and per each of `extraByteTimes` more.
    int Transact(int txLen, int rxLen, int extraByteTimes, int acceptShort);
    // The same, and `whileOnLine` runs once the whole request is written,
    // before the reply is read: the caller's work (a window's) is done while
    // the request crosses the line, and the reply waits in the port's buffer.
    int Transact(int txLen, int rxLen, int extraByteTimes, int acceptShort,
                 const std::function<void()>& whileOnLine);
    // How long `bytes` just written may take to leave the port at the line's
    // speed, with a generous margin: the deadline of every wait for output.
    std::uint32_t DrainLimitMs(int bytes) const;
    ConnectResult IdentifyUnit();
    // The identity request alone: whether anything answered it (a station
    // asks this while it waits for a unit to be put on or taken off).
    bool UnitAnswers();
    void ConnectToUnit();
    void UpdateControls();
    void OnPortSettingsChanged();
    // Tooltips of the port list and its items: the device each "COM n" opens.
    void UpdatePortToolTips();

    // Image files (image/: ModelCatalogue.cpp, CheckImageFile.cpp, OnBrowse.cpp).
    // CheckImageFile runs from UpdateControls (link/ConnectToUnit.cpp): after
    // each connect, each file choice and right before each load; and once,
    // with no unit, for `tolvane-cli --check` (ui/console/FileCheck.cpp).
    void InitModelCatalogue();
    void CheckImageFile();
    void OnBrowse();

    // Load (load/OnConnectLoad.cpp).
    void OnConnectLoad();

    DialogWindow& Window() { return m_wnd; }

    // A solid brush is only its colour here; the window paints with it.
    struct SolidBrush {
        std::uint32_t color;  // 0x00BBGGRR
    };

    // ---- The state record, in declaration order. ----
    SolidBrush m_brCtl{0x00C8FFFF};
    const SolidBrush* m_hCtlBrush = &m_brCtl;
    std::int32_t m_bConnected = 0;
    std::int32_t m_bFileValid = 0;
    ConnectResult m_nConnectResult = ConnectResult::NoResponse;
    std::int32_t m_nUnitFirmware = 0;
    std::uint32_t m_nFileFirmware = 0;
    std::int32_t m_nUnitVersion = 0;
    std::uint32_t m_nFileVersion = 0;
    std::int32_t m_nBytesRead = 0;
    std::uint32_t m_nChecksum = 0;
    SerialPort& m_hCom;
    int m_hIcon;
    std::string m_strUnitVersion;
    std::string m_strFileName;
    std::string m_strFilePath;
    std::uint32_t m_nMsPerByte = 0;
    std::array<std::uint8_t, 1024> m_txBuf{};
    std::array<std::uint8_t, 256> m_rxBuf{};
    std::int32_t m_nLoadWhat = 0;
    ReadOnlyFile m_file;
    std::uint64_t m_nBlocks = 0;
    std::int32_t m_bType78 = 0;
    std::int32_t m_bType10 = 0;
    std::int32_t m_nModel = -1;
    std::int32_t m_nModelCount = 3;
    std::array<std::uint32_t, 10> m_unitIds{};
    std::array<std::uint32_t, 10> m_presetIds{};
    std::int32_t m_nPortSel = 0;
    std::int32_t m_nBaudSel = 0;
    std::int32_t m_nVariant = 0;
    std::string m_strCmdFile;
    bool m_bAutoLoad = false;
    ComboBox m_cbBaud;
    Button m_btnConnect;
    ComboBox m_cbPort;
    Edit m_editFile;
    ProgressCtrl m_progress;
    Static m_picBanner;
    Button m_btnBrowse;

    // ---- Our own additions. ----
    // The kind CheckImageFile validated the selected file as: 0 program, 1 preset, -1 none.
    std::int32_t m_nFileKind = -1;
    // A device to open instead of the one "COM n" names; empty: the list's choice.
    std::string m_strPortDevice;
    // How the last connect, check or load ended; what a calling program is told.
    LoadOutcome m_nOutcome = LoadOutcome::None;
    // The identity code the unit reported in its long reply; 0 for the short one.
    std::uint32_t m_nUnitCode = 0;
    // The identity code the checked file carries (a program's unit code, a preset's).
    std::uint32_t m_nFileCode = 0;
    // What the last load sent; complete once m_nOutcome is Loaded.
    LoadReport m_report;
    // The image file as CheckImageFile read and checked it: the load sends
    // these bytes and no others (a preset file's from its 33rd byte on).
    ImageSnapshot m_image;
    // Bytes of m_strFilePath read before the dialog ran, shared read-only
    // with other dialogs (a bench reads its file once for every unit); the
    // check takes them instead of reading the file again. Empty: none.
    ImageSnapshot m_sharedImage;
    // When the line last fell quiet, on the fine clock (FineNow): the end of
    // the last exchange, or the moment the port was ready. The next request
    // leaves no sooner than 2.0 ms after it. 0: not known yet.
    std::int64_t m_nQuietSinceNs = 0;
    // Called when OnConnectLoad returns, whatever the outcome, with the time
    // it began: a window that keeps a record of every load keeps it here.
    std::function<void(const LoaderDlg&, std::chrono::system_clock::time_point)> m_onLoadEnded;

  private:
    DialogWindow& m_wnd;
};

}  // namespace tolvane
