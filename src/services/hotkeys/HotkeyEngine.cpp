/*
 * Turns platform-neutral key events and grabbed-chord edges into exactly one pressed and one
 * released edge per shortcut hold, handed to `deliver`. Grabbed chords are tracked by grab id in
 * m_grabbedDown, while key-down and key-up events feed the function-combination and standalone
 * paths and flags changes feed transition(). transition() releases modifier-only shortcuts whose
 * flags no longer match, settles pending debounced presses, and presses newly matched ones. m_held
 * records each shortcut pressed on the key-event paths together with its Path, so release() can
 * log and emit the matching released edge. Every pressed edge bumps m_pressCount, which
 * reportDecision uses to tell a wait that ended in a press from one that ended in nothing.
 */
#include "HotkeyEngine.h"

#include "AppLogger.h"

#include <algorithm>

namespace {

// The intent's name, or "none" for a grab that no configured shortcut owns.
QString optionalIntentText(const std::optional<HotkeyIntent>& intent) {
    return intent ? hotkeyIntentName(*intent) : QStringLiteral("none");
}

QString edgeWord(HotkeyEvent edge) {
    return edge == HotkeyEvent::Pressed ? QStringLiteral("pressed") : QStringLiteral("released");
}

// The code must fit in 16 bits before the narrowing cast, so a larger code is rejected rather than
// truncated onto a table entry (0x10000 would otherwise become 0).
bool isStandaloneSafe(std::uint32_t keyCode) {
    return keyCode <= 0xFFFF &&
           HotkeyDefinition::standaloneSafeKeyNames().contains(static_cast<std::uint16_t>(keyCode));
}

// A bare key with no modifier of any kind that appears in the standalone-safe table. Such
// definitions are matched from key events rather than grabbed; see registersGrab.
bool isStandaloneDefinition(const HotkeyDefinition& definition) {
    return !definition.isModifierOnly && !definition.includesFunctionKey && definition.carbonModifiers == 0 &&
           isStandaloneSafe(definition.keyCode);
}

// A real key held together with the function flag. A definition whose key is functionKeyCode
// itself is excluded, as is any modifier-only definition.
bool isFunctionCombination(const HotkeyDefinition& definition) {
    return definition.includesFunctionKey && !definition.isModifierOnly &&
           definition.keyCode != HotkeyEngine::functionKeyCode;
}

} // namespace

// Pending timers capture `this` in their callbacks, so each one is cancelled here.
HotkeyEngine::~HotkeyEngine() {
    for (auto& pending : m_pending) {
        pending.timer.cancel();
    }
}

// Modifier-only, function-key and standalone definitions are matched from key events. Everything
// else, including a bare key outside the standalone-safe table, is grabbed by the platform.
bool HotkeyEngine::registersGrab(const HotkeyDefinition& definition) {
    if (definition.isModifierOnly || definition.includesFunctionKey) {
        return false;
    }
    return !isStandaloneDefinition(definition);
}

// Maps each Carbon modifier bit to its event flag and adds the function flag from
// includesFunctionKey. Callers compare the result for exact equality with masked event flags, so
// one extra held modifier is already a mismatch.
std::uint64_t HotkeyEngine::expectedFlags(const HotkeyDefinition& definition) {
    std::uint64_t flags = 0;
    if (definition.carbonModifiers & CarbonModifier::Command) {
        flags |= ModifierFlag::Command;
    }
    if (definition.carbonModifiers & CarbonModifier::Shift) {
        flags |= ModifierFlag::Shift;
    }
    if (definition.carbonModifiers & CarbonModifier::Option) {
        flags |= ModifierFlag::Option;
    }
    if (definition.carbonModifiers & CarbonModifier::Control) {
        flags |= ModifierFlag::Control;
    }
    if (definition.includesFunctionKey) {
        flags |= ModifierFlag::Function;
    }
    return flags;
}

// Counts only the five shortcut modifier bits. For example, Command|Shift counts 2 and Command
// counts 1, so going from the first to the second is a release; Command to Shift keeps the count
// at 1 and is not a release.
int HotkeyEngine::modifierCount(std::uint64_t flags) {
    int count = 0;
    for (std::uint64_t flag : {ModifierFlag::Command, ModifierFlag::Shift, ModifierFlag::Option,
                               ModifierFlag::Control, ModifierFlag::Function}) {
        if (flags & flag) {
            ++count;
        }
    }
    return count;
}

// The count rises before delivery and even when no receiver is set, because reportDecision reads
// it to learn whether a press happened during a transition.
void HotkeyEngine::emitEdge(HotkeyIntent intent, HotkeyEvent edge) {
    if (edge == HotkeyEvent::Pressed) {
        ++m_pressCount;
    }
    if (deliver) {
        deliver(intent, edge);
    }
}

// ---- Grabbed chords ---------------------------------------------------------------------------------

void HotkeyEngine::handleGrabbedHotKey(std::uint32_t id, HotkeyEvent event) {
    // Finds whether this grab id is currently held, whatever intent was recorded for it.
    auto down = std::find_if(m_grabbedDown.begin(), m_grabbedDown.end(),
                             [id](const auto& entry) { return entry.first == id; });
    std::optional<HotkeyIntent> intent;
    if (event == HotkeyEvent::Pressed) {
        if (down != m_grabbedDown.end()) {
            return; // an auto-repeat of the held chord
        }
        // With no matching binding the intent stays empty. The id is still recorded below, so its
        // later release is paired and swallowed in the same way.
        for (const auto& binding : m_hotkeys) {
            if (binding.definition.id == id) {
                intent = binding.intent;
                break;
            }
        }
        // The intent is stored at press time, so the release reports the same intent even if
        // setHotkeys changed the bindings in between.
        m_grabbedDown.emplace_back(id, intent);
        AppLogger::info(
            QStringLiteral("Global hotkey pressed id=%1 intent=%2").arg(id).arg(optionalIntentText(intent)));
    } else {
        if (down == m_grabbedDown.end()) {
            return; // already released (the grabs were replaced meanwhile)
        }
        intent = down->second; // what the press started, whatever the list says now
        m_grabbedDown.erase(down);
        AppLogger::info(
            QStringLiteral("Global hotkey released id=%1 intent=%2").arg(id).arg(optionalIntentText(intent)));
    }
    // Grabs that no configured shortcut owns are only logged and deliver no edge.
    if (intent) {
        emitEdge(*intent, event);
    }
}

// Each Released call erases the front entry, so the loop ends after one pass per held grab.
void HotkeyEngine::releaseGrabbedHotkeys() {
    while (!m_grabbedDown.empty()) {
        handleGrabbedHotKey(m_grabbedDown.front().first, HotkeyEvent::Released);
    }
}

// ---- Key events ---------------------------------------------------------------------------------------

void HotkeyEngine::handleKeyEvent(const GlobalKeyEvent& event) {
    switch (event.kind) {
    case GlobalKeyEvent::Kind::FlagsChanged:
        // Only bits inside ShortcutMask count as modifiers for the comparisons below.
        handleFlagsChanged(event.modifierFlags & ModifierFlag::ShortcutMask);
        break;
    case GlobalKeyEvent::Kind::KeyDown:
        handleKey(event, HotkeyEvent::Pressed);
        break;
    case GlobalKeyEvent::Kind::KeyUp:
        handleKey(event, HotkeyEvent::Released);
        break;
    }
}

void HotkeyEngine::handleFlagsChanged(std::uint64_t flags) {
    // A drop in modifier count marks letting go. A swap of one modifier for another keeps the
    // count the same and is treated as a press transition.
    const bool isReleaseTransition = modifierCount(flags) < modifierCount(m_lastModifierFlags);
    transition(flags, isReleaseTransition);
    m_lastModifierFlags = flags;
}

void HotkeyEngine::handleKey(const GlobalKeyEvent& event, HotkeyEvent edge) {
    const std::uint64_t flags = event.modifierFlags & ModifierFlag::ShortcutMask;
    // A key event for the function key is handled like a flags change. On press it is always a
    // press transition. On release it is a release transition only once the function flag has
    // cleared, and the stored flags are updated so the next flags change compares against them.
    if (event.keyCode == functionKeyCode) {
        // Keyboards that report Right Ctrl as a key press of its own: the same as a flags change.
        if (edge == HotkeyEvent::Pressed) {
            transition(flags, false);
        } else if (!(flags & ModifierFlag::Function)) {
            transition(flags, true);
            m_lastModifierFlags = flags;
        }
    }
    // Both paths see every key event; each one filters for its own kind of definition.
    handleFunctionCombination(event, edge);
    handleStandaloneKey(event, edge);
}

void HotkeyEngine::handleFunctionCombination(const GlobalKeyEvent& event, HotkeyEvent edge) {
    if (edge == HotkeyEvent::Released) {
        // The key's release ends the hold even when Right Ctrl was let go first.
        for (const Held& held : std::vector<Held>(m_held)) {
            if (held.path == Path::FunctionCombination && held.definition.keyCode == event.keyCode) {
                if (auto taken = takeHeld(held.id, held.path)) {
                    release(*taken);
                }
            }
        }
        return;
    }
    const std::uint64_t flags = event.modifierFlags & ModifierFlag::ShortcutMask;
    // The loop runs over a copy so that a `deliver` callback calling setHotkeys cannot replace the
    // list being iterated.
    for (const HotkeyBinding& binding : QList<HotkeyBinding>(m_hotkeys)) {
        const HotkeyDefinition& definition = binding.definition;
        // The flags must match exactly. For example, a Shift+function definition expects
        // Shift|Function, so also holding Command presses nothing.
        if (!isFunctionCombination(definition) || definition.keyCode != event.keyCode ||
            (expectedFlags(definition) | ModifierFlag::Function) != flags) {
            continue;
        }
        // One press per hold: auto-repeats and a key already held press nothing.
        if (event.isRepeat || isHeld(definition.id, Path::FunctionCombination)) {
            continue;
        }
        m_held.push_back({definition.id, binding.intent, definition, Path::FunctionCombination});
        AppLogger::info(QStringLiteral("Function hotkey pressed id=%1 intent=%2")
                            .arg(definition.id)
                            .arg(hotkeyIntentName(binding.intent)));
        emitEdge(binding.intent, HotkeyEvent::Pressed);
    }
}

void HotkeyEngine::handleStandaloneKey(const GlobalKeyEvent& event, HotkeyEvent edge) {
    if (edge == HotkeyEvent::Released) {
        // Released whatever modifiers are held now: a modifier pressed meanwhile must not keep it held.
        for (const Held& held : std::vector<Held>(m_held)) {
            if (held.path == Path::Standalone && held.definition.keyCode == event.keyCode) {
                if (auto taken = takeHeld(held.id, held.path)) {
                    release(*taken);
                }
            }
        }
        return;
    }
    // Any held shortcut modifier rules out a standalone press, since a standalone definition has
    // none.
    if (event.modifierFlags & ModifierFlag::ShortcutMask) {
        return;
    }
    for (const HotkeyBinding& binding : QList<HotkeyBinding>(m_hotkeys)) {
        const HotkeyDefinition& definition = binding.definition;
        if (!isStandaloneDefinition(definition) || definition.keyCode != event.keyCode) {
            continue;
        }
        if (event.isRepeat || isHeld(definition.id, Path::Standalone)) {
            continue;
        }
        m_held.push_back({definition.id, binding.intent, definition, Path::Standalone});
        AppLogger::info(QStringLiteral("Standalone hotkey pressed id=%1 intent=%2 display=%3")
                            .arg(definition.id)
                            .arg(hotkeyIntentName(binding.intent), definition.displayString()));
        emitEdge(binding.intent, HotkeyEvent::Pressed);
    }
}

// ---- Modifier-only shortcuts --------------------------------------------------------------------------

void HotkeyEngine::transition(std::uint64_t flags, bool isReleaseTransition) {
    // Records whether any wait was open and how many presses had been made, so the outcome can be
    // reported after the edges are processed.
    const bool wasDeciding = !m_pending.empty();
    const std::uint64_t pressesBefore = m_pressCount;
    transitionEdges(flags, isReleaseTransition);
    reportDecision(wasDeciding, pressesBefore);
}

// Reports only a change in waiting state. It reports true when the first wait opens. It reports
// false when the last wait closes with no pressed edge in this transition; a tap's or longer
// combination's pressed edge suppresses the false.
void HotkeyEngine::reportDecision(bool wasDeciding, std::uint64_t pressesBefore) {
    const bool deciding = !m_pending.empty();
    if (deciding == wasDeciding || !decision) {
        return;
    }
    if (deciding) {
        decision(true);
    } else if (m_pressCount == pressesBefore) {
        decision(false);
    }
}

void HotkeyEngine::transitionEdges(std::uint64_t flags, bool isReleaseTransition) {
    // Pending presses whose combination is no longer held are dropped, unless the keys were only let go
    // (no key added on the way to the longer combination): that was a tap of the shorter shortcut, however
    // quick, and it is delivered as a press and its release.
    std::vector<Held> taps;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const std::uint64_t expected = expectedFlags(it->definition);
        if (expected != flags) {
            it->timer.cancel();
            const std::uint32_t id = it->id;
            // The flags are a subset of the pending combination, so keys were only removed. For
            // example, pending Control followed by letting go gives flags 0, and 0 & Control == 0,
            // so it is a tap. Adding Shift is not a release transition, so the press is dropped
            // and the longer shortcut can match below.
            if (isReleaseTransition && (flags & expected) == flags) {
                taps.push_back({id, it->intent, it->definition, Path::ModifierOnly});
                it = m_pending.erase(it);
                continue;
            }
            it = m_pending.erase(it);
            AppLogger::info(QStringLiteral("Cancelled pending debounce id=%1 flags changed away").arg(id));
        } else {
            ++it;
        }
    }
    // Taps are emitted after the loop so that m_pending is consistent while callbacks run; each
    // tap is pressed and then released at once.
    for (const Held& tap : taps) {
        AppLogger::info(QStringLiteral("Modifier-only tap id=%1 intent=%2 released before the debounce ended")
                            .arg(tap.id)
                            .arg(hotkeyIntentName(tap.intent)));
        emitEdge(tap.intent, HotkeyEvent::Pressed);
        release(tap);
    }

    // Held combinations that changed away are released, also when modifiers were added.
    for (const Held& held : std::vector<Held>(m_held)) {
        if (held.path == Path::ModifierOnly && expectedFlags(held.definition) != flags) {
            if (auto taken = takeHeld(held.id, held.path)) {
                release(*taken);
            }
        }
    }

    if (isReleaseTransition) {
        return; // letting go of a modifier never presses a shortcut
    }

    // The list is copied for the same reason as in the key paths; the copy also backs the nested
    // any_of.
    const QList<HotkeyBinding> hotkeys = m_hotkeys;
    for (const HotkeyBinding& binding : hotkeys) {
        const HotkeyDefinition& definition = binding.definition;
        // Definitions already pending or held are skipped, so a repeated flags change with
        // unchanged flags does not press again.
        if (!definition.isModifierOnly || expectedFlags(definition) != flags || isPending(definition.id) ||
            isHeld(definition.id, Path::ModifierOnly)) {
            continue;
        }
        // A longer combination is another modifier-only definition whose flags are a strict
        // superset of these flags. For example, Control configured alongside Control|Shift makes a
        // Control press wait for the debounce.
        const bool longerCombinationConfigured =
            std::any_of(hotkeys.begin(), hotkeys.end(), [&](const HotkeyBinding& other) {
                const std::uint64_t otherFlags = expectedFlags(other.definition);
                return other.definition.isModifierOnly && other.definition.id != definition.id &&
                       (otherFlags & flags) == flags && otherFlags != flags;
            });
        if (longerCombinationConfigured) {
            const std::uint32_t id = definition.id;
            // The timer captures the id rather than an iterator, because m_pending may change
            // before the timer fires; expirePending looks the id up again.
            TimerHandle timer = Scheduler::current().singleShot(debounce, [this, id] { expirePending(id); });
            m_pending.push_back({id, binding.intent, definition, timer});
            AppLogger::info(
                QStringLiteral(
                    "Debouncing modifier-only press id=%1 intent=%2 waiting 120ms for longer combo")
                    .arg(id)
                    .arg(hotkeyIntentName(binding.intent)));
            continue;
        }
        // With no longer combination to wait for, the shortcut is pressed at once.
        const Held held{definition.id, binding.intent, definition, Path::ModifierOnly};
        m_held.push_back(held);
        logModifierOnlyEdge(held, HotkeyEvent::Pressed);
        emitEdge(binding.intent, HotkeyEvent::Pressed);
    }
}

// Does nothing if the pending entry was already dropped, tapped or reset. Otherwise it moves the
// entry to m_held and presses it. No decision(false) follows, since the wait ended in a press.
void HotkeyEngine::expirePending(std::uint32_t id) {
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [id](const Pending& p) { return p.id == id; });
    if (it == m_pending.end()) {
        return;
    }
    const Held held{it->id, it->intent, it->definition, Path::ModifierOnly};
    m_pending.erase(it);
    m_held.push_back(held);
    AppLogger::info(QStringLiteral("Debounced modifier-only pressed id=%1 intent=%2")
                        .arg(id)
                        .arg(hotkeyIntentName(held.intent)));
    emitEdge(held.intent, HotkeyEvent::Pressed);
}

// Releases held shortcuts front first, in press order, then cancels and drops every pending wait.
// Zeroing the stored flags makes the next flags change count from no modifiers. Passing the
// current press count means dropping waits here reports false.
void HotkeyEngine::resetMonitorState() {
    while (!m_held.empty()) {
        const Held held = m_held.front();
        m_held.erase(m_held.begin());
        release(held);
    }
    const bool wasDeciding = !m_pending.empty();
    for (auto& pending : m_pending) {
        pending.timer.cancel();
    }
    m_pending.clear();
    m_lastModifierFlags = 0;
    reportDecision(wasDeciding, m_pressCount);
}

// ---- Bookkeeping --------------------------------------------------------------------------------------

bool HotkeyEngine::isHeld(std::uint32_t id, Path path) const {
    return std::any_of(m_held.begin(), m_held.end(),
                       [&](const Held& held) { return held.id == id && held.path == path; });
}

bool HotkeyEngine::isPending(std::uint32_t id) const {
    return std::any_of(m_pending.begin(), m_pending.end(), [id](const Pending& p) { return p.id == id; });
}

// Removes and returns the first entry matching both id and path. Returns nullopt when the entry
// was already released, so loops over a copy never release twice.
std::optional<HotkeyEngine::Held> HotkeyEngine::takeHeld(std::uint32_t id, Path path) {
    auto it = std::find_if(m_held.begin(), m_held.end(),
                           [&](const Held& held) { return held.id == id && held.path == path; });
    if (it == m_held.end()) {
        return std::nullopt;
    }
    Held held = *it;
    m_held.erase(it);
    return held;
}

// Logs the release in the form that suits its path, then emits the released edge, which does not
// change m_pressCount.
void HotkeyEngine::release(const Held& held) {
    switch (held.path) {
    case Path::ModifierOnly:
        logModifierOnlyEdge(held, HotkeyEvent::Released);
        break;
    case Path::Standalone:
        AppLogger::info(QStringLiteral("Standalone hotkey released id=%1 intent=%2 display=%3")
                            .arg(held.id)
                            .arg(hotkeyIntentName(held.intent), held.definition.displayString()));
        break;
    case Path::FunctionCombination:
        AppLogger::info(QStringLiteral("Function hotkey released id=%1 intent=%2")
                            .arg(held.id)
                            .arg(hotkeyIntentName(held.intent)));
        break;
    }
    emitEdge(held.intent, HotkeyEvent::Released);
}

// A modifier-only definition whose key is functionKeyCode gets its own log line, without the
// display string.
void HotkeyEngine::logModifierOnlyEdge(const Held& held, HotkeyEvent edge) const {
    if (held.definition.keyCode == functionKeyCode) {
        AppLogger::info(QStringLiteral("Function-only hotkey %1 id=%2 intent=%3")
                            .arg(edgeWord(edge))
                            .arg(held.id)
                            .arg(hotkeyIntentName(held.intent)));
    } else {
        AppLogger::info(QStringLiteral("Modifier-only hotkey %1 id=%2 intent=%3 display=%4")
                            .arg(edgeWord(edge))
                            .arg(held.id)
                            .arg(hotkeyIntentName(held.intent), held.definition.displayString()));
    }
}
