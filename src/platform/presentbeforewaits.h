#pragma once
// The page reaches the terminal before every wait that can block: an IPX reply, a
// NetWare request, the printer, a child program, a file operation on a network drive.
// So a box the program opened just before such a wait ("Please wait...") is on the
// terminal while it waits, whether or not an animation presented it. The seams of a
// machine are wrapped here once; the program runs on platform().
#include <functional>
#include <set>
#include <string>

#include "platform/platform.h"

namespace qm {

class PresentBeforeWaits {
public:
    // The machine's display and page are the ones presented; its seams are wrapped.
    explicit PresentBeforeWaits(const Platform& machine);
    PresentBeforeWaits(const PresentBeforeWaits&) = delete;
    PresentBeforeWaits& operator=(const PresentBeforeWaits&) = delete;

    Platform& platform() { return platform_; }

private:
    using PresentPage = std::function<void()>;

    // The program's own presentations pass through; until its first one the terminal
    // is not the program's yet (what it writes before that is ordinary output), so the
    // waits present nothing.
    class ProgramDisplay final : public Display {
    public:
        explicit ProgramDisplay(Display& inner) : inner_(inner) {}
        void Present(const TextPage& page) override {
            shown_ = true;
            inner_.Present(page);
        }
        void PresentAgain(const TextPage& page) {
            if (shown_) inner_.Present(page);
        }

    private:
        Display& inner_;
        bool shown_ = false;
    };

    class WaitingIpx final : public Ipx {
    public:
        WaitingIpx(Ipx& inner, PresentPage present) : inner_(inner), present_(std::move(present)) {}
        bool Present() override { return inner_.Present(); }
        bool OpenSocket(std::uint16_t& socket) override { return inner_.OpenSocket(socket); }
        void CloseSocket(std::uint16_t socket) override { inner_.CloseSocket(socket); }
        void GetLocalTarget(std::span<const std::uint8_t, 12> destination,
                            std::array<std::uint8_t, 6>& immediate) override {
            inner_.GetLocalTarget(destination, immediate);
        }
        void SendPacket(EventControlBlock& ecb) override { inner_.SendPacket(ecb); }
        void ListenForPacket(EventControlBlock& ecb) override { inner_.ListenForPacket(ecb); }
        void Wait(std::uint32_t ms) override {
            present_();
            inner_.Wait(ms);
        }

    private:
        Ipx& inner_;
        PresentPage present_;
    };

    class WaitingNetWareShell final : public NetWareShell {
    public:
        WaitingNetWareShell(NetWareShell& inner, PresentPage present) : inner_(inner), present_(std::move(present)) {}
        std::uint8_t ConnectionNumber() override { return inner_.ConnectionNumber(); }
        std::string CanonicalRoot(char drive) override { return inner_.CanonicalRoot(drive); }
        Outcome Request(std::uint8_t function, std::span<const std::uint8_t> request,
                        std::span<std::uint8_t> reply) override {
            present_();
            return inner_.Request(function, request, reply);
        }
        const ConnectionIdTable& ConnectionIds() override { return inner_.ConnectionIds(); }
        const ServerNameTable& ServerNames() override { return inner_.ServerNames(); }
        void SetPreferredConnection(std::uint8_t id) override { inner_.SetPreferredConnection(id); }
        std::uint8_t DefaultConnection() override { return inner_.DefaultConnection(); }

    private:
        NetWareShell& inner_;
        PresentPage present_;
    };

    class WaitingPrinter final : public Printer {
    public:
        WaitingPrinter(Printer& inner, PresentPage present) : inner_(inner), present_(std::move(present)) {}
        std::uint8_t Status() override { return inner_.Status(); }
        int Open() override {
            present_();
            return inner_.Open();
        }
        int Write(std::string_view bytes) override {
            present_();
            return inner_.Write(bytes);
        }
        int Close() override {
            present_();
            return inner_.Close();
        }

    private:
        Printer& inner_;
        PresentPage present_;
    };

    class WaitingChildProgram final : public ChildProgram {
    public:
        WaitingChildProgram(ChildProgram& inner, PresentPage present) : inner_(inner), present_(std::move(present)) {}
        ChildOutcome Run(const ChildRequest& request) override {
            present_();
            return inner_.Run(request);
        }

    private:
        ChildProgram& inner_;
        PresentPage present_;
    };

    // Only the operations on a network drive present: a local file operation in the
    // middle of drawing a screen must not show the screen half drawn.
    class WaitingDosFiles final : public DosFiles {
    public:
        WaitingDosFiles(DosFiles& inner, PresentPage present) : inner_(inner), present_(std::move(present)) {}
        int Open(const std::string& dosPath, std::uint8_t access, DosHandle& handle) override;
        int Create(const std::string& dosPath, std::uint8_t attributes, DosHandle& handle) override;
        int CreateWhole(const std::string& dosPath, DosHandle& handle) override;
        int Read(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& done) override;
        int Write(DosHandle handle, const void* buffer, std::uint16_t count, std::uint16_t& done) override;
        int Seek(DosHandle handle, std::int32_t offset, SeekOrigin origin, std::uint32_t& position) override;
        int Close(DosHandle handle) override;
        int Discard(DosHandle handle) override;
        int FileStamp(DosHandle handle, std::uint32_t& packedTime, std::uint32_t& size) override;
        int Delete(const std::string& dosPath) override;
        int GetAttributes(const std::string& dosPath, std::uint8_t& attributes) override;
        int SetAttributes(const std::string& dosPath, std::uint8_t attributes) override;
        int FindFirst(const std::string& pattern, std::uint8_t mask, DosFindState& state, DosFindEntry& entry) override;
        int FindNext(DosFindState& state, DosFindEntry& entry) override;
        char CurrentDrive() override { return inner_.CurrentDrive(); }
        int SelectDrive(char letter) override { return inner_.SelectDrive(letter); }
        int CurrentDirectory(char letter, std::string& directory) override;
        int ChangeDirectory(const std::string& dosPath) override;
        int FreeSpace(char letter, std::uint64_t& bytes) override;
        DriveMedium Medium(char letter) override { return inner_.Medium(letter); }
        bool IsPrinter(const std::string& dosPath) override { return inner_.IsPrinter(dosPath); }

    private:
        bool OnNetwork(const std::string& dosPath);
        bool OnNetwork(char letter) { return inner_.Medium(letter) == DriveMedium::NetworkDrive; }
        void PresentFor(const std::string& dosPath);
        void PresentFor(DosHandle handle);
        int Opened(int result, bool network, DosHandle handle);

        DosFiles& inner_;
        PresentPage present_;
        std::set<DosHandle> networkHandles_;
    };

    ProgramDisplay display_;
    WaitingIpx ipx_;
    WaitingNetWareShell netware_;
    WaitingPrinter printer_;
    WaitingChildProgram child_;
    WaitingDosFiles files_;
    Platform platform_;
};

}  // namespace qm
