// The DOS code of a host error.
#include "platform/hostdosparts.h"

#include <errno.h>

#include "platform/dosfiles.h"

namespace qm::hostdos {

// Maps an errno value, passed positive, to the DOS error number the file calls return, with 0
// staying 0. The context and the network flag matter only for I/O errors and for the busy group.
int DosCode(int error, Context context, bool network) {
    switch (error) {
    case 0: return 0;
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EXDEV:  // a link that leads out of the root
    case ELOOP:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY: return DosError::AccessDenied;
    case ENOMEM: return DosError::NotEnoughMemory;
    case ENOSPC:
    case EDQUOT: return DosError::DiskFull;
    case EROFS: return DosError::WriteProtected;
    case EBADF: return DosError::InvalidHandle;
    case ENODEV:
    case ENXIO: return DosError::DriveNotReady;
    // Only a read reports a read fault; the other three contexts count as a write fault.
    case EIO: return context == Context::Read ? DosError::ReadFault : DosError::WriteFault;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        // A busy file on a network drive gives HardwareFailure when locking or in general use, but
        // AccessDenied while reading or writing.
        if (context == Context::Lock || context == Context::General)
            return network ? DosError::HardwareFailure : DosError::AccessDenied;
        return DosError::AccessDenied;
    default: return 31;  // general failure
    }
}

}  // namespace qm::hostdos
