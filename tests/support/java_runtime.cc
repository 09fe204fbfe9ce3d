/*
 * Wraps the two Java settings compiled in as macros and words the reason a test cannot use them,
 * checking the runtime before the test programs.
 */
#include "tests/support/java_runtime.h"

std::string JavaRuntime::missing(bool programs) const {
  if (java.empty()) return "no Java runtime (java) was found when the build was configured";
  if (programs && classPath.empty()) {
    return "the Java runtime has no compiler module (jdk.compiler) to build the test programs";
  }
  return std::string();
}

JavaRuntime FindJavaRuntime() {
  JavaRuntime runtime;
  runtime.java = ZDV_BUILD_JAVA;
  runtime.classPath = ZDV_BUILD_JAVA_CLASSES;
  return runtime;
}
