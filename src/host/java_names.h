// Every name the library looks up in the Java half, read from the tables
// that drive the lookups themselves: what an app's minifier must keep.
#ifndef TOVIAD_HOST_JAVA_NAMES_H
#define TOVIAD_HOST_JAVA_NAMES_H

#include <vector>

#include "jni/jni_support.h"

namespace toviad {
namespace host {

// The classes, methods, constructors, fields and natives (the natives with
// the classes they are registered on), duplicates included.
std::vector<jni::JavaName> java_names();

// Appends the request-data fields that the intake reads.
void list_request_fields(std::vector<jni::JavaName>* out);

}  // namespace host
}  // namespace toviad

#endif
