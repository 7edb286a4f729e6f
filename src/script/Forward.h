#pragma once

namespace hvn {

class KilnApp;
class Script;
class ScriptCache;
class ScriptDecoder;
class ScriptErrorReporter;
class ScriptFileSource;
class ScriptReferenceResolver;
class ScriptRunner;
class ScriptTriggerIndex;
class ScriptVMState;
struct ResolvedOperand;
struct ScriptOpEntry;
struct ScriptStackCapture;
struct ScriptStatus;

} // namespace hvn
