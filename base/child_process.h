#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brontel::base {

// How a child process ended.
struct ExitStatus {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    int code = 0;  // the exit status, or the number of the signal that ended it

    bool success() const { return kind == Kind::exited && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// One child process started with posix_spawn. Its standard input is the null device or a pipe we
// write to; each output stream goes either to the null device or to a pipe. Piped output is read as
// it comes on a reader thread owned by the object, so a chatty child never blocks on a full pipe:
// each read (at most kReadChunkBytes) is handed to the stream's handler on that thread, or kept for
// take…() when the stream has no handler (the last keptLimit() bytes of it).
//
// A child that has ended stays a zombie until the object goes: its process id, and the id of its
// process group, cannot be given to another process meanwhile, so terminate() can never signal a
// stranger, not even after the child's own end.
//
// Configure, then start once. isRunning, waitForExit, terminate and whenEnded may be called from
// any thread. Destroying the object stops reading; a child still running is left to run (unless
// terminate() was called: then its escalation goes on) and is reaped in the background, so no
// zombie stays behind.
class ChildProcess {
  public:
    enum class Input { nullDevice, pipe };
    enum class Output { nullDevice, pipe };
    // `own`: the child leads a new process group, and terminate() signals the whole group, so
    // that what the child started goes with it.
    enum class ProcessGroup { inherited, own };
    using ChunkHandler = std::function<void(std::string_view bytes)>;
    using Duration = std::chrono::steady_clock::duration;
    static constexpr size_t kReadChunkBytes = 65'536;
    static constexpr size_t kDefaultKeptLimit = size_t(1) << 20;
    // Between SIGTERM and SIGKILL.
    static constexpr Duration kTerminateGrace = std::chrono::seconds(2);

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The file to run, by path (no search of PATH).
    void setExecutable(std::filesystem::path executable) { executable_ = std::move(executable); }
    // The arguments after the program's own name (which is the executable's path).
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // Entries "NAME=value". Without a call the child gets this process's environment.
    void setEnvironment(std::vector<std::string> environment) {
        environment_ = std::move(environment);
    }
    void setStandardInput(Input input) { inputMode_ = input; }
    void setStandardOutput(Output output, ChunkHandler handler = {});
    void setStandardError(Output output, ChunkHandler handler = {});
    void setProcessGroup(ProcessGroup group) { group_ = group; }
    // How many bytes of a stream without a handler are kept: the last ones, the older ones
    // dropped (and counted).
    void setKeptLimit(size_t bytes) { keptLimit_ = bytes; }
    size_t keptLimit() const { return keptLimit_; }

    const std::filesystem::path& executable() const { return executable_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::optional<std::vector<std::string>>& environment() const { return environment_; }
    ProcessGroup processGroup() const { return group_; }

    // A copy of this process's environment, and a way to add or replace one variable in such a
    // list.
    static std::vector<std::string> currentEnvironment();
    static void setVariable(std::vector<std::string>& environment, std::string_view name,
                            std::string_view value);

    // False when the child could not be started (missing or non-executable file, no resources).
    bool start();
    bool started() const { return pid_ > 0; }
    pid_t processId() const { return pid_; }

    // Writes all of `bytes` to a piped standard input; false once the child no longer reads it
    // (never raises SIGPIPE). closeInput() sends the end of the stream.
    bool writeInput(std::string_view bytes);
    void closeInput();

    // Does not block.
    bool isRunning();
    // Blocks until the child has ended. Its output may still be on the way: see waitForOutput.
    ExitStatus waitForExit();
    // The same, for at most `limit`; empty when the child still runs then.
    std::optional<ExitStatus> waitForExit(Duration limit);
    std::optional<ExitStatus> exitStatus() const;
    // Sends SIGTERM (to the child's group when it has its own), then SIGKILL when the child has
    // not ended `grace` later. When it has its own group, whatever of the group is left when the
    // child ends is killed too. Does nothing once the child has been reaped.
    void terminate(Duration grace = kTerminateGrace);
    // `ended` runs once, as soon as the child is known to have ended: at once on this thread when
    // it already is, else on the thread that notices (a waitForExit or an isRunning caller, or
    // the background reaper once the object is gone).
    void whenEnded(std::function<void(ExitStatus)> ended);

    // True once every piped stream has reached its end and been delivered.
    bool outputComplete() const;
    // Blocks until outputComplete() or closeOutput(). Never call it from a chunk handler.
    void waitForOutput();
    // The same for at most `limit`; returns outputComplete().
    bool waitForOutput(Duration limit);
    // Stops reading and closes the pipes: a descendant that still holds them open gets no
    // further say. What was read so far stays delivered or kept. Never from a chunk handler.
    void closeOutput();
    // The bytes kept so far from a piped stream without a handler, and how many were dropped.
    std::string takeStandardOutput();
    std::string takeStandardError();
    uint64_t droppedStandardOutputBytes() const;
    uint64_t droppedStandardErrorBytes() const;

  private:
    struct Life;
    struct Stream {
        Output output = Output::nullDevice;
        ChunkHandler handler;
        int fd = -1;  // our reading end
        std::string kept;
        uint64_t dropped = 0;
    };
    void readLoop();
    void keep(Stream& stream, std::string_view bytes);
    static void trimKept(Stream& stream, size_t limit);
    void stopReader();

    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::optional<std::vector<std::string>> environment_;
    Stream out_, err_;
    Input inputMode_ = Input::nullDevice;
    ProcessGroup group_ = ProcessGroup::inherited;
    size_t keptLimit_ = kDefaultKeptLimit;
    std::mutex inputMutex_;
    int inputFd_ = -1;  // our writing end of standard input
    pid_t pid_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;  // tells the reader to stop early
    std::mutex readerJoinMutex_;
    std::thread reader_;

    // The child's end, shared with the background threads that may outlive this object.
    std::shared_ptr<Life> life_;

    mutable std::mutex mutex_;  // guards what follows, and the kept bytes
    std::condition_variable readerCv_;
    bool outputDone_ = true;
    bool readerFinished_ = false;
};

}  // namespace brontel::base
