#include "runtime/report.hpp"

#if KELVARO_EXECINFO_BACKTRACE
#include <dlfcn.h>
#include <execinfo.h>
#else
#include <backtrace.h>
#endif
#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaro::runtime {

namespace {

std::atomic<bool> g_first_report{true};
// 0: not read yet, otherwise 1 + BacktraceMode.
std::atomic<unsigned char> g_setting{0};

struct Frame {
    std::uintptr_t pc;
    std::string function;
    std::string file;
    int line;
    // The shared object that holds pc and pc's offset in it, where the
    // frame's function has no name to show (execinfo backtraces only).
    std::string object = {};
    std::uintptr_t offset = 0;
    bool in_self = false;
};

#if !KELVARO_EXECINFO_BACKTRACE
void on_backtrace_error(void*, const char*, int) {}

backtrace_state* backtrace_state_once() {
    static backtrace_state* state =
        backtrace_create_state(nullptr, /*threaded=*/1, on_backtrace_error, nullptr);
    return state;
}

#endif

std::string demangle(const char* name) {
    if (name == nullptr) return "<unknown>";
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || out == nullptr) return name;
    std::string s(out);
    std::free(out);
    return s;
}

#if KELVARO_EXECINFO_BACKTRACE
// glibc's own unwinder (the wheels, built for an older glibc than GCC's
// libbacktrace was): no debug information is read, so a frame has a name
// only where its function is exported, and otherwise its object and offset,
// which addr2line resolves against the unstripped extension.
std::vector<Frame> capture_frames() {
    void* pcs[128];
    const int n = ::backtrace(pcs, 128);
    Dl_info self{};
    ::dladdr(reinterpret_cast<void*>(&demangle), &self);
    std::vector<Frame> frames;
    // The first is this function's own.
    for (int i = 1; i < n; ++i) {
        const auto pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
        Frame f{pc, "<unknown>", "", 0};
        Dl_info info{};
        if (::dladdr(pcs[i], &info) != 0) {
            if (info.dli_sname != nullptr) f.function = demangle(info.dli_sname);
            if (info.dli_fname != nullptr) {
                const char* slash = std::strrchr(info.dli_fname, '/');
                f.object = slash ? slash + 1 : info.dli_fname;
            }
            f.offset = pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            f.in_self = info.dli_fbase == self.dli_fbase;
        }
        frames.push_back(std::move(f));
    }
    return frames;
}
#else
int collect_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
    auto* frames = static_cast<std::vector<Frame>*>(data);
    frames->push_back(Frame{pc, demangle(function), file ? file : "", line});
    return 0;
}

std::vector<Frame> capture_frames() {
    std::vector<Frame> frames;
    if (backtrace_state* state = backtrace_state_once())
        backtrace_full(state, 0, collect_frame, on_backtrace_error, &frames);
    return frames;
}
#endif

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Frames of the abort machinery itself, left out of a short backtrace.
// Static and inlined functions appear under their plain names.
bool is_machinery(const Frame& f) {
    for (std::string_view name : {"capture_frames", "raise_abort", "kelvaro::runtime::write_report",
                                  "kelvaro::runtime::compose_report", "kelvaro::runtime::abort_"})
        if (starts_with(f.function, name)) return true;
    return false;
}

// The outermost frame a short backtrace shows: the call boundary. Without
// names, the last frame of this extension before the interpreter's.
bool is_boundary(const Frame& f, const Frame* next) {
#if KELVARO_EXECINFO_BACKTRACE
    return f.in_self && (next == nullptr || !next->in_self);
#else
    (void)next;
    return f.function.find("call_boundary") != std::string::npos;
#endif
}

void append_frame(std::string& out, std::size_t index, const Frame& f) {
    char head[64];
    std::snprintf(head, sizeof head, "%4zu: ", index);
    out += head;
    if (f.function == "<unknown>") {
        char pc[32];
        std::snprintf(pc, sizeof pc, "0x%jx", static_cast<std::uintmax_t>(f.pc));
        out += pc;
        if (!f.object.empty()) {
            std::snprintf(pc, sizeof pc, "+0x%jx", static_cast<std::uintmax_t>(f.offset));
            out += " (";
            out += f.object;
            out += pc;
            out += ')';
        }
    } else {
        out += f.function;
    }
    out += '\n';
    if (!f.file.empty()) {
        out += "             at ";
        out += f.file;
        out += ':';
        out += std::to_string(f.line);
        out += '\n';
    }
}

}  // namespace

void write_stderr(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(2, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a failed write is ignored
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

BacktraceMode backtrace_setting() noexcept {
    unsigned char v = g_setting.load(std::memory_order_relaxed);
    if (v == 0) {
        const char* env = std::getenv("KELVARO_BACKTRACE");
        BacktraceMode mode = BacktraceMode::Short;
        if (env == nullptr || std::strcmp(env, "0") == 0)
            mode = BacktraceMode::Off;
        else if (std::strcmp(env, "full") == 0)
            mode = BacktraceMode::Full;
        v = static_cast<unsigned char>(1 + static_cast<unsigned char>(mode));
        g_setting.store(v, std::memory_order_relaxed);
    }
    return static_cast<BacktraceMode>(v - 1);
}

std::string compose_report(std::string_view message, const std::source_location& loc,
                           BacktraceMode mode) {
    std::string out;
    out.reserve(256 + message.size());
    out += "thread '<unnamed>' aborted at ";
    out += loc.file_name();
    out += ':';
    out += std::to_string(loc.line());
    out += ':';
    out += std::to_string(loc.column());
    out += ":\n";
    out += message;
    out += '\n';
    switch (mode) {
        case BacktraceMode::Off:
            break;  // the note, if due, is added when the report is written
        case BacktraceMode::Full: {
            out += "stack backtrace:\n";
            const auto frames = capture_frames();
            for (std::size_t i = 0; i < frames.size(); ++i) append_frame(out, i, frames[i]);
            break;
        }
        case BacktraceMode::Short: {
            out += "stack backtrace:\n";
            const auto frames = capture_frames();
            std::size_t i = 0;
            while (i < frames.size() && is_machinery(frames[i])) ++i;
            for (std::size_t k = 0; i < frames.size(); ++i, ++k) {
                append_frame(out, k, frames[i]);
                if (is_boundary(frames[i], i + 1 < frames.size() ? &frames[i + 1] : nullptr)) break;
            }
            out +=
                "note: Some details are omitted, run with `KELVARO_BACKTRACE=full` for a "
                "verbose backtrace.\n";
            break;
        }
    }
    return out;
}

void write_composed_report(std::string report, BacktraceMode mode) {
    if (mode == BacktraceMode::Off && g_first_report.exchange(false))
        report +=
            "note: run with `KELVARO_BACKTRACE=1` environment variable to display a "
            "backtrace\n";
    write_stderr(report);
}

void write_report(std::string_view message, const std::source_location& loc, BacktraceMode mode) {
    write_composed_report(compose_report(message, loc, mode), mode);
}

}  // namespace kelvaro::runtime
