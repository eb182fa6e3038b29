#!/usr/bin/env python3
"""Puts hand-chosen faults one at a time into copies of the POSIX layer and
runs the Linux tests (the `test` preset) on each: a fault that no test fails
on is a gap in the tests, or a change that alters no behaviour.

Run from the project's root:  tools/mutation_run.py [--slots N] [--only NAME...]
Each slot is a copy of the committed tree (git archive HEAD) in a temporary
directory, built once; a fault is applied to its file there, built, tested
and taken out again. Prints one line a fault and the figures at the end.

A fault whose text is no longer in its file once, or that does not build,
fails the run, by name: the figures would otherwise count fewer faults
without saying so. The texts are checked against the committed tree before
anything is built.
"""
import argparse
import concurrent.futures
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time

KP = 'src/platform/posix/key_parser.cpp'
TM = 'src/platform/posix/terminal_mode.cpp'
TS = 'src/platform/posix/terminal_settings.h'
GC = 'src/platform/posix/getch.cpp'
CS = 'src/platform/posix/terminal_charset.cpp'
CD = 'src/platform/posix/console_display.cpp'

# (name, file, text, the text that replaces it): each text occurs once in its file.
# The tests miss one of the key parser's faults, marked "fuzz": only a number
# past what any parameter holds tells it apart, and the fuzz preset's model
# catches it.
FAULTS = [
    # key_parser.cpp: control sequences
    ('csi-final-7d', KP, 'return byte >= 0x40 && byte <= 0x7E;', 'return byte >= 0x40 && byte <= 0x7D;'),
    ('csi-param-after-intermediate', KP, 'if (state == State::kCsiIntermediate || IsPrivateMarker(byte)) {',
     'if (IsPrivateMarker(byte)) {'),
    ('csi-out-of-order-judged', KP,
     'return state == State::kCsiIgnore ? Done(KeyProgress::kComplete) : AtFinalByte(byte);',
     'return AtFinalByte(byte);'),
    ('csi-dollar-anywhere', KP,
     "if (byte == '$' && state == State::kCsiParameter && sequence.marker == 0 &&\n"
     "            sequence.parameters == 1 && !sequence.sub_parameters && sequence.kept[0].digits > 0)",
     "if (byte == '$')"),
    ('csi-dollar-two-parameters', KP, "sequence.marker == 0 &&\n            sequence.parameters == 1 &&",
     "sequence.marker == 0 &&\n            sequence.parameters <= 2 &&"),
    ('csi-control-ends', KP, '    return Begin(byte);\n}\n\n// A digit',
     '    return Done(KeyProgress::kComplete);\n}\n\n// A digit'),
    ('linux-ends-at-any-byte', KP, "return InRange(byte, 'A', 'E') ? Done(KeyProgress::kComplete) : Begin(byte);",
     'return Done(KeyProgress::kComplete);'),
    ('ss3-intermediates', KP, '        if (IsParameter(byte))\n            return KeyProgress::kNeedsByte;\n',
     '        if (IsParameter(byte) || IsIntermediate(byte))\n            return KeyProgress::kNeedsByte;\n'),
    # the private marker and DECRPM's '$ y'
    ('marker-range-3d', KP, 'return byte >= 0x3C && byte <= 0x3F;  // < = > ?',
     'return byte >= 0x3D && byte <= 0x3F;  // < = > ?'),
    ('marker-only-question', KP, '    if (sequence.marker != 0)\n        return Done(KeyProgress::kNoKeyPress);',
     "    if (sequence.marker == '?')\n        return Done(KeyProgress::kNoKeyPress);"),
    ('decrpm-is-key', KP, 'return Done(mode_report ? KeyProgress::kNoKeyPress : KeyProgress::kComplete);',
     'return Done(mode_report ? KeyProgress::kComplete : KeyProgress::kComplete);'),
    ('decrpm-any-final', KP, "sequence.intermediate == '$' && byte == 'y';", "sequence.intermediate == '$';"),
    # the Esc chain, and a report after a key
    ('esc-one-deep', KP, '    default:\n        return Begin(byte);\n    }',
     '    default:\n        return byte == kEsc ? Done(KeyProgress::kComplete) : Begin(byte);\n    }'),
    ('esc-then-any-complete', KP, '    default:\n        return Begin(byte);\n    }',
     '    default:\n        return byte == kEsc ? Begin(byte) : Done(KeyProgress::kComplete);\n    }'),
    ('report-after-key-dropped', KP,
     'return progress == KeyProgress::kNoKeyPress && key_before ? KeyProgress::kComplete : progress;',
     'static_cast<void>(key_before);\n    return progress;'),
    # the paste
    ('paste-end-no-esc-restart', KP, 'end_matched_ = byte == kEsc ? 1 : 0;', 'end_matched_ = 0;'),
    ('paste-end-byte-early', KP, 'return end_matched_ == kPasteEnd.size() ? Done',
     'return end_matched_ + 1U == kPasteEnd.size() ? Done'),
    ('paste-start-201', KP, 'constexpr unsigned kPasteStart = 200;', 'constexpr unsigned kPasteStart = 201;'),
    ('paste-start-any-digits', KP, 'first.digits == kPasteStartDigits && first.first == kPasteStart',
     'first.first == kPasteStart'),
    ('paste-waits-as-a-key', KP, '        end_matched_ = 0;\n        inside_string_or_paste_ = true;\n',
     '        end_matched_ = 0;\n'),
    ('paste-read-bytewise', KP, '        return kPasteEnd.size() - end_matched_;', '        return 1;'),
    # the counts and values of a control sequence
    ('count-unbounded', KP, '    if (count < kCountCap)\n        ++count;', '    ++count;'),
    # fuzz (see above)
    ('value-unbounded', KP, "value = std::min((value * 10) + (digit - '0'), kValueCap);",
     "value = (value * 10) + (digit - '0');"),
    ('kept-unbounded', KP, '    if (sequence.parameters > sequence.kept.size())\n        return;\n', ''),
    # mouse, focus and kitty's reports
    ('x10-two-bytes', KP, 'constexpr unsigned char kMouseReportBytes = 3;',
     'constexpr unsigned char kMouseReportBytes = 2;'),
    ('x10-is-key', KP, 'return --remaining_ == 0 ? Done(KeyProgress::kNoKeyPress)',
     'return --remaining_ == 0 ? Done(KeyProgress::kComplete)'),
    ('focus-out-key', KP, "(byte == 'I' || byte == 'O')", "(byte == 'I')"),
    ('urxvt-any-fields', KP, 'sequence.parameters == kUrxvtMouseParameters', 'sequence.parameters >= kUrxvtMouseParameters'),
    ('release-final-not-Z', KP, "InRange(byte, 'A', 'Z');", "InRange(byte, 'A', 'Y');"),
    ('event-type-from-modifiers', KP, 'second.parts >= 2 && second.second == kReleased',
     'second.first == kReleased'),
    ('modifier-range-short', KP, '(key_code >= 57441 && key_code <= 57454)', '(key_code >= 57441 && key_code <= 57453)'),
    ('lock-range-short', KP, '(key_code >= 57358 && key_code <= 57360)', '(key_code >= 57358 && key_code <= 57359)'),
    ('modifier-any-final', KP, "if (byte == 'u' && IsModifierOrLock(first.first))", 'if (IsModifierOrLock(first.first))'),
    # control strings: OSC, DCS, SOS, PM and APC, up to BEL or ST
    ('dcs-not-string', KP, "    case 'P':\n        state_ = State::kDcsEntry;\n        return KeyProgress::kNeedsByte;\n",
     ''),
    ('apc-not-string', KP, "    case '^':\n    case '_':\n", "    case '^':\n"),
    ('osc-bel-no-end', KP, 'if (byte == kBel && state_ == State::kOscString)',
     'if (byte == kBel && state_ == State::kDcsPassthrough)'),
    ('bel-ends-any-string', KP, 'if (byte == kBel && state_ == State::kOscString)', 'if (byte == kBel)'),
    ('st-is-key', KP, "        if (byte == '\\\\')\n            return Done(KeyProgress::kNoKeyPress);",
     "        if (byte == '\\\\')\n            return Done(KeyProgress::kComplete);"),
    ('string-esc-is-text', KP, '    if (byte == kEsc)\n        state_ = State::kStringEscape;\n    return', '    return'),
    ('string-cut-esc-lost', KP, '        inside_string_or_paste_ = false;\n        return AfterEscape(byte);',
     '        inside_string_or_paste_ = false;\n        return Begin(byte);'),
    ('dcs-header-esc-is-text', KP, '    if (byte == kEsc) {\n        state_ = State::kStringEscape;\n    } else if',
     '    if (false) {\n    } else if'),
    ('dcs-header-waits-as-a-key', KP, '{\n    inside_string_or_paste_ = true;\n    if (byte == kEsc) {',
     '{\n    if (byte == kEsc) {'),
    ('introducer-alone-waits', KP, "    case ']':\n        state_ = State::kOscString;\n",
     "    case ']':\n        state_ = State::kOscString;\n        inside_string_or_paste_ = true;\n"),
    ('st-three-bytes', KP, 'constexpr std::size_t kStBytes = 2;', 'constexpr std::size_t kStBytes = 3;'),
    # characters and malformed bytes
    ('utf8-c0-lead', KP, '    if (InRange(byte, 0xC2, 0xDF))\n        return {1, 0x80, 0xBF};',
     '    if (InRange(byte, 0xC0, 0xDF))\n        return {1, 0x80, 0xBF};'),
    ('utf8-e0-any', KP, '        return {2, 0xA0, 0xBF};', '        return {2, 0x80, 0xBF};'),
    ('utf8-ef-malformed', KP, '    if (InRange(byte, 0xE1, 0xEF))', '    if (InRange(byte, 0xE1, 0xEE))'),
    ('utf8-ed-any', KP, '        return {2, 0x80, 0x9F};', '        return {2, 0x80, 0xBF};'),
    ('utf8-f3-malformed', KP, '    if (InRange(byte, 0xF1, 0xF3))', '    if (InRange(byte, 0xF1, 0xF2))'),
    ('malformed-one-piece', KP, '    case State::kMalformed:\n        return KeyProgress::kNeedsByte;',
     '    case State::kMalformed:\n        return Begin(byte);'),
    ('eucjp-a0-lead', KP, '    if (InRange(byte, 0xA1, 0xFE))\n        return {1, 0xA1, 0xFE};',
     '    if (InRange(byte, 0xA0, 0xFE))\n        return {1, 0xA1, 0xFE};'),
    ('eucjp-second-fd', KP, '    if (InRange(byte, 0xA1, 0xFE))\n        return {1, 0xA1, 0xFE};',
     '    if (InRange(byte, 0xA1, 0xFE))\n        return {1, 0xA1, 0xFD};'),
    ('gb-80-lead', KP, '    if (InRange(byte, 0x81, 0xFE))\n        return {1, 0x30, 0xFE};',
     '    if (InRange(byte, 0x80, 0xFE))\n        return {1, 0x30, 0xFE};'),
    ('gb-fe-malformed', KP, '    if (InRange(byte, 0x81, 0xFE))\n        return {1, 0x30, 0xFE};',
     '    if (InRange(byte, 0x81, 0xFD))\n        return {1, 0x30, 0xFE};'),
    ('gb-third-80', KP, '        low_ = step_ == 1 ? 0x81 : 0x30;', '        low_ = step_ == 1 ? 0x80 : 0x30;'),
    ('gb-fourth-3f', KP, '        high_ = step_ == 1 ? 0xFE : 0x39;', '        high_ = step_ == 1 ? 0xFE : 0xFE;'),
    ('step-not-reset', KP, '    state_ = State::kCharacter;\n    step_ = 0;', '    state_ = State::kCharacter;'),
    ('decoded-refused-is-key', KP, 'return first ? Malformed() : Begin(byte);',
     'return first ? Done(KeyProgress::kComplete) : Begin(byte);'),
    ('decoded-cut-malformed', KP, 'return first ? Malformed() : Begin(byte);', 'return first ? Malformed() : Malformed();'),
    # terminal_settings.h
    ('same-settings-no-c-line', TS, 'a.c_lflag == b.c_lflag && a.c_line == b.c_line &&', 'a.c_lflag == b.c_lflag &&'),
    ('same-settings-no-speed', TS, ' && cfgetispeed(&a) == cfgetispeed(&b) &&\n           cfgetospeed(&a) == cfgetospeed(&b);',
     ';'),
    # terminal_mode.cpp
    ('raw-keeps-echo', TM, 'ICANON | ECHO | ISIG | IEXTEN', 'ICANON | ISIG | IEXTEN'),
    ('raw-keeps-isig', TM, 'ICANON | ECHO | ISIG | IEXTEN', 'ICANON | ECHO | IEXTEN'),
    ('raw-keeps-iexten', TM, 'ICANON | ECHO | ISIG | IEXTEN', 'ICANON | ECHO | ISIG'),
    ('raw-keeps-ixon', TM, '    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);\n', ''),
    ('raw-vmin-0', TM, '    raw.c_cc[VMIN] = 1;', '    raw.c_cc[VMIN] = 0;'),
    ('requests-to-dumb', TM, ' || std::string_view(type) == "dumb"', ''),
    ('requests-to-other-terminal', TM, ' || input.st_rdev != output.st_rdev', ''),
    ('brackets-left-on', TM, '        BracketPastes(false);\n', ''),
    ('brackets-not-on-again', TM, '    if (state.raw_applied != 0)\n        BracketPastes(true);\n', ''),
    ('brackets-before-settings', TM,
     '        if (ours &&\n'
     '            SetUnlessInBackground(state.saved_settings, Change::kGiveBack) == Outcome::kFailed) {\n'
     '            SayCannot("give the terminal its settings back", errno);\n'
     '            given_back = false;\n        }\n        BracketPastes(false);\n',
     '        BracketPastes(false);\n'
     '        if (ours &&\n'
     '            SetUnlessInBackground(state.saved_settings, Change::kGiveBack) == Outcome::kFailed) {\n'
     '            SayCannot("give the terminal its settings back", errno);\n'
     '            given_back = false;\n        }\n'),
    ('give-back-over-others', TM, '            ours = SameSettings(now, state.raw_settings);', '            ours = true;'),
    ('give-back-from-background', TM, '    if (state.raw_applied != 0 && InForeground()) {',
     '    if (state.raw_applied != 0) {'),
    ('tcsaflush', TM, '        result = tcsetattr(state.terminal, TCSANOW, &settings);',
     '        result = tcsetattr(state.terminal, TCSAFLUSH, &settings);'),
    # the passing failures of the terminal's calls, made again
    ('tcgetattr-not-retried', TM,
     '    return Retried([&settings] { return tcgetattr(state.terminal, &settings); }) == 0;',
     '    return tcgetattr(state.terminal, &settings) == 0;'),
    ('enter-tcgetattr-not-retried', TM, '    if (Retried([fd, &settings] { return tcgetattr(fd, &settings); }) != 0) {',
     '    if (tcgetattr(fd, &settings) != 0) {'),
    ('tcsetattr-not-retried', TM, '        const bool passing = errno == EINTR || errno == EAGAIN;',
     '        const bool passing = false;'),
    # failures said, and the status of a terminal left raw
    ('restore-failure-unsaid', TM, '            SayCannot("give the terminal its settings back", errno);\n            given_back',
     '            given_back'),
    ('raw-failure-unsaid', TM,
     '        if (outcome == Outcome::kFailed)\n            SayCannot("put the terminal in raw mode", errno);\n'
     '        if (outcome != Outcome::kDone)',
     '        if (outcome != Outcome::kDone)'),
    ('enter-failure-unsaid', TM, '        if (errno != ENOTTY && errno != EBADF)\n            SayCannot(', '        if (false)\n            SayCannot('),
    ('restore-failure-status-0', TM, '        std::exit(kTerminalNotGivenBack);', '        std::exit(0);'),
    # SIGTTOU while the settings are set
    ('ttou-always-refusal', TM, '    if (info->si_code == SI_KERNEL) {', '    if (info->si_code == SI_KERNEL || true) {'),
    ('ttou-request-dropped', TM,
     '    if (state.stop_requested != 0)\n        static_cast<void>(raise(SIGTTOU));  // nothing could be done about a failure\n',
     ''),
    # stops and continues
    ('stop-signal-blocked', TM, '    mask.Remove(signal_number);\n    return mask;', '    mask.Add(signal_number);\n    return mask;'),
    ('kill-blocked-while-stopped', TM,
     '        if (EndsTheProgram(other) && !state.inherited_mask.Has(other))\n            mask.Remove(other);\n', ''),
    ('raw-after-sigstop-saved', TM, '    if (SameSettings(now, state.raw_settings)) {', '    if (false) {'),
    ('stop-no-give-back', TM,
     '        static_cast<void>(GiveBack());  // said; the shell has the terminal while stopped\n', ''),
    ('stop-sent-again', TM,
     '        static_cast<void>(GiveBack());  // said; the shell has the terminal while stopped\n'
     '        WithStopLetThrough(signal_number, [] { return 0; });',
     '        static_cast<void>(GiveBack());\n'
     '        sigset_t taken;\n        sigemptyset(&taken);\n        sigaddset(&taken, signal_number);\n'
     '        const timespec none = {};\n        static_cast<void>(sigtimedwait(&taken, nullptr, &none));\n'
     '        static_cast<void>(kill(state.pid, signal_number));\n'
     '        WithStopLetThrough(signal_number, [] { return 0; });'),
    ('pending-ttou-taken', TM, '    if (change == Change::kGiveBack && state.watched.Has(SIGTTOU) && Pending(SIGTTOU)) {',
     '    if (change == Change::kGiveBack && false) {'),
    ('stops-not-watched', TM, '    state.stop_watch = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);',
     '    state.stop_watch = -1;'),
    ('stop-as-the-wait-begins-held', TM, '    if (state.raw_applied == 0 && StopPending())\n        StopAsAsked();\n',
     '    if (state.raw_applied == 0 && StopPending())\n        static_cast<void>(0);\n'),
    ('no-raw-when-not-stopped', TM, '    if (state.raw_applied == 0 && !Pending(SIGCONT))\n        TakeTerminal();\n', ''),
    ('sigcont-left-blocked', TM, '    wait_mask.Remove(SIGCONT);\n', ''),
    ('sigcont-not-handled', TM, '        if (!EndsTheProgram(signal_number) && signal_number != SIGCONT)\n',
     '        if (!EndsTheProgram(signal_number))\n'),
    # ending signals
    ('end-signal-no-give-back', TM,
     '    static_cast<void>(GiveBack());  // said, and the signal ends the program all the same\n', ''),
    ('end-signal-exit-1', TM, '    _exit(128 + signal_number);', '    _exit(1);'),
    ('libc-signals-held', TM, '            state.kernel_handled.Add(signal_number);', '            state.held.Add(signal_number);'),
    ('libc-own-action-overridden', TM, '        if (SetKernelAction(signal_number, nullptr, &saved) == 0 && saved.Default()) {',
     '        if (SetKernelAction(signal_number, nullptr, &saved) == 0 && !saved.Default()) {'),
    ('libc-signals-unblocked', TM, '    SetMask(SIG_BLOCK, &blocked, &state.inherited_mask);',
     '    sigset_t libc_blocked;\n    std::memcpy(&libc_blocked, &blocked, sizeof blocked);\n'
     '    sigprocmask(SIG_BLOCK, &libc_blocked, nullptr);\n    SetMask(SIG_BLOCK, nullptr, &state.inherited_mask);'),
    ('signal-stack-tiny', TM, '    ours.ss_size = signal_stack.size();', '    ours.ss_size = 2048;'),
    ('handlers-not-on-stack', TM, '        action.sa_flags = SA_RESTART | SA_ONSTACK;', '        action.sa_flags = SA_RESTART;'),
    ('ignored-signals-caught', TM,
     '        if (SavedAction(signal_number).sa_handler == SIG_IGN && signal_number != SIGCONT)\n            continue;\n',
     ''),
    ('sigwinch-ends', TM, '    case SIGWINCH:\n        return false;', '        return false;\n    case SIGWINCH:'),
    # WriteAll, which writes the display's output and the terminal's requests
    ('display-eintr-fails', TM, '        if (written < 0 && errno == EINTR)\n            continue;\n', ''),
    ('display-eagain-fails', TM,
     '            if (bounded || WaitUntilWritable(fd, deadline))\n                continue;\n            return false;',
     '            return false;'),
    ('display-short-write-advance', TM, '            bytes.remove_prefix(static_cast<std::size_t>(written));',
     '            bytes.remove_prefix(1);'),
    ('write-bound-ignored', TM, '    const bool bounded = bound_ms != kNoBound;', '    const bool bounded = false;'),
    ('write-poll-eintr-fails', TM, '            continue;  // a signal that does not end the program', '            return false;'),
    ('write-failed-poll-writable', TM, '        if (ready > 0)\n            return true;  // writable',
     '        if (ready != 0)\n            return true;  // writable'),
    # getch.cpp
    ('next-byte-500ms', GC, 'constexpr int kNextByteMs = 50;', 'constexpr int kNextByteMs = 500;'),
    ('next-byte-unlimited', GC, 'kInsideStringOrPasteMs : kNextByteMs;', 'kInsideStringOrPasteMs : kNoTimeLimit;'),
    ('string-wait-as-a-key', GC, 'kInsideStringOrPasteMs : kNextByteMs;', 'kNextByteMs : kNextByteMs;'),
    ('report-keeps-limit', GC, '                first = kNoByte;\n                limit_ms = kNoTimeLimit;',
     '                first = kNoByte;'),
    ('non-blocking-ends', GC, '            poll_first = true;\n            continue;', '            return 0;'),
    ('read-eintr-ends', GC, '        if (count < 0 && errno == EINTR)\n            continue;\n', ''),
    ('poll-eintr-ends', GC, '            continue;  // a signal that does not end the program',
     '            return Wait::kTimeUp;'),
    ('stops-not-polled-at-a-key-start', GC,
     'bool poll_first = limit_ms != kNoTimeLimit || terminal_mode::StopSignalsFd() >= 0;',
     'bool poll_first = limit_ms != kNoTimeLimit;'),
    ('failed-wait-ends-a-key-start', GC, '            if (limit_ms != kNoTimeLimit || wait_failed)\n                return 0;',
     '            return 0;'),
    ('failed-wait-reads-for-ever', GC, '            if (limit_ms != kNoTimeLimit || wait_failed)',
     '            if (limit_ms != kNoTimeLimit)'),
    ('no-flush-before-wait', GC, '    std::cout.flush();\n    const int saved_errno', '    const int saved_errno'),
    ('errno-not-kept', GC, '    errno = saved_errno;\n    return key;', '    static_cast<void>(saved_errno);\n    return key;'),
    ('errno-saved-before-flush', GC, '    std::cout.flush();\n    const int saved_errno = errno;',
     '    const int saved_errno = errno;\n    std::cout.flush();'),
    ('pipe-key-50ms', GC, 'return NextBytes(kNoTimeLimit, &byte, 1) == 1', 'return NextBytes(kNextByteMs, &byte, 1) == 1'),
    # terminal_charset.cpp
    ('c-locale-not-utf8', CS, 'codeset == "ANSI_X3.4-1968" || ', ''),
    ('two-byte-sets-single', CS, 'const bool single_byte = MB_CUR_MAX == 1;', 'const bool single_byte = MB_CUR_MAX <= 2;'),
    ('multibyte-as-single', CS, '        width_ = Width::kMultibyte;', '        width_ = Width::kSingleByte;'),
    # console_display.cpp
    ('glyph-unknown-star', CD, "        glyph.assign(1, '?');", "        glyph.assign(1, '*');"),
    ('glyph-errno-lost', CD, '    }\n    errno = saved_errno;\n    return glyph;',
     '    }\n    static_cast<void>(saved_errno);\n    return glyph;'),
    ('display-failure-hidden', CD, '    return WritePending(terminal_mode::kNoBound) ? 0 : -1;',
     '    static_cast<void>(WritePending(terminal_mode::kNoBound));\n    return 0;'),
    ('display-newline-not-flushed', CD, "    return byte != '\\n' || WritePending(terminal_mode::kNoBound);", '    return true;'),
    ('display-end-unbounded', CD, '    WritePending(terminal_mode::kOutputBoundMs);', '    WritePending(terminal_mode::kNoBound);'),
    ('display-failed-kept', CD, '    const bool written = terminal_mode::WriteAll(fd_, pending_, bound_ms);\n    pending_.clear();',
     '    const bool written = terminal_mode::WriteAll(fd_, pending_, bound_ms);\n    if (written)\n        pending_.clear();'),
]


def run(command, cwd, log, timeout=None):
    with open(log, 'ab') as out:
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return 'timeout'


def prepare(root, slot_dir):
    archive = subprocess.run(['git', 'archive', 'HEAD'], cwd=root, stdout=subprocess.PIPE, check=True).stdout
    subprocess.run(['tar', '-x', '-C', slot_dir], input=archive, check=True)
    log = os.path.join(slot_dir, 'prepare.log')
    if run(['cmake', '--preset', 'test'], slot_dir, log) != 0 or \
            run(['cmake', '--build', '--preset', 'test'], slot_dir, log) != 0:
        sys.exit('the unchanged tree does not build: see ' + log)


def first_failure(log):
    with open(log, errors='replace') as text:
        for line in text:
            if ' - ' in line and '(Failed)' in line or '(Timeout)' in line or '(SEGFAULT)' in line \
                    or '(Subprocess aborted)' in line:
                return line.strip()
    return ''


def try_fault(slot_dir, fault):
    name, path, old, new = fault
    target = os.path.join(slot_dir, path)
    with open(target) as source:
        original = source.read()
    if original.count(old) != 1:
        return name, 'not applied', ''
    log = os.path.join(slot_dir, 'fault-%s.log' % name)
    try:
        with open(target, 'w') as source:
            source.write(original.replace(old, new))
        if run(['cmake', '--build', '--preset', 'test'], slot_dir, log) != 0:
            return name, 'does not build', 'see ' + log
        result = run(['ctest', '--preset', 'test', '-j', '6', '--stop-on-failure', '--timeout', '60'],
                     slot_dir, log, timeout=900)
        return name, 'survived' if result == 0 else 'caught', first_failure(log)
    finally:
        # Written anew, so that the next build sees a newer file than its objects.
        with open(target, 'w') as source:
            source.write(original)
        now = time.time()
        os.utime(target, (now, now))


def not_applying(root, faults):
    """The names of the faults whose text is not in the committed file exactly once."""
    names = []
    for name, path, old, _ in faults:
        committed = subprocess.run(['git', 'show', 'HEAD:' + path], cwd=root, stdout=subprocess.PIPE,
                                   check=True).stdout.decode()
        if committed.count(old) != 1:
            names.append('%s (%s)' % (name, path))
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--slots', type=int, default=3)
    parser.add_argument('--only', nargs='*')
    args = parser.parse_args()
    faults = [f for f in FAULTS if not args.only or f[0] in args.only]
    unknown = sorted(set(args.only or []) - set(f[0] for f in FAULTS))
    if unknown:
        sys.exit('no such fault: ' + ', '.join(unknown))
    root = os.getcwd()
    stale = not_applying(root, faults)
    if stale:
        sys.exit('faults whose text is no longer in their file once: ' + ', '.join(stale))
    base = tempfile.mkdtemp(prefix='reverse-demo-mutation-')
    slots = queue.Queue()
    for number in range(args.slots):
        slot_dir = os.path.join(base, 'slot%d' % number)
        os.makedirs(slot_dir)
        slots.put(slot_dir)
    with concurrent.futures.ThreadPoolExecutor(args.slots) as pool:
        list(pool.map(lambda slot_dir: prepare(root, slot_dir), list(slots.queue)))

        def one(fault):
            slot_dir = slots.get()
            try:
                return (fault[1],) + try_fault(slot_dir, fault)
            finally:
                slots.put(slot_dir)

        results = []
        broken = []
        for path, name, outcome, detail in pool.map(one, faults):
            print('%-34s %-44s %-12s %s' % (name, path, outcome, detail), flush=True)
            results.append((path, outcome))
            if outcome not in ('caught', 'survived'):
                broken.append('%s: %s' % (name, outcome))
    for path in sorted(set(p for p, _ in results)) + [None]:
        mine = [o for p, o in results if path is None or p == path]
        caught = mine.count('caught')
        counted = caught + mine.count('survived')
        print('%-44s caught %d of %d' % (path or 'all', caught, counted))
    print('slots kept in', base)
    if broken:
        print('failed, faults not tried: ' + ', '.join(broken), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    shutil.which('cmake') or sys.exit('needs cmake')
    sys.exit(main())
