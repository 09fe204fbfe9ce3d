#ifndef ZDV_TESTS_SUPPORT_JAVA_RUNTIME_H_
#define ZDV_TESTS_SUPPORT_JAVA_RUNTIME_H_

#include <string>

// The Java runtime that the build found, for the tests and benchmarks of a managed-runtime
// target, and the class path of the Java test programs it compiled (tests/targets/java).
struct JavaRuntime {
  std::string java;       // the java program; empty when none was found
  std::string classPath;  // empty when the programs were not compiled
  // Why java, or the programs too when programs is set, cannot be used; empty when they can.
  std::string missing(bool programs) const;
};

JavaRuntime FindJavaRuntime();

#endif  // ZDV_TESTS_SUPPORT_JAVA_RUNTIME_H_
