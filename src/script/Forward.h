/*
 * Names script types and their companions without defining them, so that a header using them only
 * through pointers or references can do without their full definitions.
 */
#pragma once

namespace hvn {

class KilnApp;
class Script;
class ScriptCache;
class ScriptDecoder;
class ScriptEnvironment;
class ScriptErrorReporter;
class ScriptFileSource;
class ScriptReferenceResolver;
class ScriptRunner;
class ScriptTriggerIndex;
class ScriptVMState;
class SortedKeyVector;
class TableColumnIndex;
class TableColumnIndexCache;
class TableColumnSource;
class TypedValueMap;
struct ResolvedOperand;
struct ScriptAccountTimes;
struct ScriptResultSet;
struct ScriptOpEntry;
struct ScriptStackCapture;
struct ScriptStatus;
struct WorldCoord;

} // namespace hvn
