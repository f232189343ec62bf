// A PKCS#11 module for the tests: it forwards to a real module (SoftHSM2) and, as told by
// environment variables read whenever its function list is asked for, does what a software
// token cannot do on its own:
//   SLVN_SHIM_TARGET             path of the module to forward to (required)
//   SLVN_SHIM_CALL_LOG           file that receives one line per C_Initialize, C_Finalize,
//                                C_Login and C_Logout call
//   SLVN_SHIM_PLUG_MARKER        while this file does not exist, no slot holds a token
//   SLVN_SHIM_SLOT_DESCRIPTION   the description of every slot
//   SLVN_SHIM_NO_MECHANISMS      token label whose slot reports no mechanism
//   SLVN_SHIM_FAIL_SLOT_INFO     token label whose C_GetSlotInfo fails
//   SLVN_SHIM_FAIL_MECHANISMS    token label whose C_GetMechanismList fails
//   SLVN_SHIM_FAIL_SIGN          token label whose C_Sign fails
//   SLVN_SHIM_FAIL_SLOT_LIST     "count" or "fill": that call of the token-present slot list
//                                fails; "all": every slot list call fails; "overcount": the
//                                token-present filling call reports one slot more than it wrote
//   SLVN_SHIM_FAIL_FUNCTION_LIST set: C_GetFunctionList refuses; "null": it answers CKR_OK
//                                without a list
// Built a second time without C_GetFunctionList (SLVN_SHIM_NO_ENTRY_POINT).

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

struct Config
{
    std::string target;
    std::string callLog;
    std::string plugMarker;
    std::string slotDescription;
    bool hasSlotDescription = false;
    std::string noMechanisms;
    std::string failSlotInfo;
    std::string failMechanisms;
    std::string failSign;
    std::string failSlotList;
    bool failFunctionList = false;
    bool nullFunctionList = false;
};

Config config;
void *targetModule = nullptr;
CK_FUNCTION_LIST_PTR target = nullptr;
CK_FUNCTION_LIST shimList;

std::string environment(const char *name, bool *present = nullptr)
{
    const char *value = getenv(name);
    if (present)
        *present = value != nullptr;
    return value ? value : "";
}

void readConfig()
{
    config.target = environment("SLVN_SHIM_TARGET");
    config.callLog = environment("SLVN_SHIM_CALL_LOG");
    config.plugMarker = environment("SLVN_SHIM_PLUG_MARKER");
    config.slotDescription = environment("SLVN_SHIM_SLOT_DESCRIPTION", &config.hasSlotDescription);
    config.noMechanisms = environment("SLVN_SHIM_NO_MECHANISMS");
    config.failSlotInfo = environment("SLVN_SHIM_FAIL_SLOT_INFO");
    config.failMechanisms = environment("SLVN_SHIM_FAIL_MECHANISMS");
    config.failSign = environment("SLVN_SHIM_FAIL_SIGN");
    config.failSlotList = environment("SLVN_SHIM_FAIL_SLOT_LIST");
    bool refuse = false;
    const std::string failList = environment("SLVN_SHIM_FAIL_FUNCTION_LIST", &refuse);
    config.nullFunctionList = failList == "null";
    config.failFunctionList = refuse && !config.nullFunctionList;
}

void logCall(const char *name)
{
    if (config.callLog.empty())
        return;
    FILE *file = fopen(config.callLog.c_str(), "a");
    if (!file)
        return;
    fprintf(file, "%s\n", name);
    fclose(file);
}

bool plugged()
{
    return config.plugMarker.empty() || access(config.plugMarker.c_str(), F_OK) == 0;
}

std::string tokenLabel(CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    if (target->C_GetTokenInfo(slot, &info) != CKR_OK)
        return std::string();
    std::string label(reinterpret_cast<const char *>(info.label), sizeof(info.label));
    const size_t end = label.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : label.substr(0, end + 1);
}

bool chosen(const std::string &label, CK_SLOT_ID slot)
{
    return !label.empty() && tokenLabel(slot) == label;
}

CK_RV shimInitialize(void *args)
{
    logCall("C_Initialize");
    return target->C_Initialize(args);
}

CK_RV shimFinalize(void *reserved)
{
    logCall("C_Finalize");
    return target->C_Finalize(reserved);
}

CK_RV shimGetSlotList(unsigned char tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (config.failSlotList == "all")
        return CKR_GENERAL_ERROR;
    if (tokenPresent) {
        if (config.failSlotList == "count" && !list)
            return CKR_FUNCTION_FAILED;
        if (config.failSlotList == "fill" && list)
            return CKR_DEVICE_ERROR;
        if (!plugged()) {
            *count = 0;
            return CKR_OK;
        }
        if (config.failSlotList == "overcount" && list) {
            const CK_RV rv = target->C_GetSlotList(tokenPresent, list, count);
            if (rv == CKR_OK)
                ++*count;
            return rv;
        }
    }
    return target->C_GetSlotList(tokenPresent, list, count);
}

CK_RV shimGetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    if (chosen(config.failSlotInfo, slot))
        return CKR_DEVICE_ERROR;
    const CK_RV rv = target->C_GetSlotInfo(slot, info);
    if (rv != CKR_OK)
        return rv;
    if (!plugged())
        info->flags &= ~static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT);
    if (config.hasSlotDescription) {
        memset(info->slotDescription, ' ', sizeof(info->slotDescription));
        memcpy(info->slotDescription, config.slotDescription.data(),
               std::min(config.slotDescription.size(), sizeof(info->slotDescription)));
    }
    return CKR_OK;
}

CK_RV shimGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    if (!plugged())
        return CKR_TOKEN_NOT_PRESENT;
    return target->C_GetTokenInfo(slot, info);
}

CK_RV shimGetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    if (chosen(config.failMechanisms, slot))
        return CKR_FUNCTION_FAILED;
    if (chosen(config.noMechanisms, slot)) {
        *count = 0;
        return CKR_OK;
    }
    return target->C_GetMechanismList(slot, list, count);
}

CK_RV shimLogin(CK_SESSION_HANDLE session, CK_USER_TYPE type, unsigned char *pin, CK_ULONG length)
{
    logCall("C_Login");
    return target->C_Login(session, type, pin, length);
}

CK_RV shimLogout(CK_SESSION_HANDLE session)
{
    logCall("C_Logout");
    return target->C_Logout(session);
}

CK_RV shimSign(CK_SESSION_HANDLE session, unsigned char *data, CK_ULONG length,
               unsigned char *signature, CK_ULONG_PTR signatureLength)
{
    CK_SESSION_INFO info;
    memset(&info, 0, sizeof(info));
    if (!config.failSign.empty() && target->C_GetSessionInfo(session, &info) == CKR_OK
        && chosen(config.failSign, info.slotID))
        return CKR_DEVICE_ERROR;
    return target->C_Sign(session, data, length, signature, signatureLength);
}

bool loadTarget()
{
    if (target)
        return true;
    if (config.target.empty())
        return false;
    targetModule = dlopen(config.target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!targetModule)
        return false;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(targetModule, "C_GetFunctionList"));
    if (!getList || getList(&target) != CKR_OK || !target) {
        target = nullptr;
        dlclose(targetModule);
        targetModule = nullptr;
        return false;
    }
    shimList = *target;
    shimList.C_Initialize = shimInitialize;
    shimList.C_Finalize = shimFinalize;
    shimList.C_GetSlotList = shimGetSlotList;
    shimList.C_GetSlotInfo = shimGetSlotInfo;
    shimList.C_GetTokenInfo = shimGetTokenInfo;
    shimList.C_GetMechanismList = shimGetMechanismList;
    shimList.C_Login = shimLogin;
    shimList.C_Logout = shimLogout;
    shimList.C_Sign = shimSign;
    return true;
}

__attribute__((destructor)) void unloadTarget()
{
    if (targetModule)
        dlclose(targetModule);
    targetModule = nullptr;
    target = nullptr;
}

} // namespace

#ifndef SLVN_SHIM_NO_ENTRY_POINT
extern "C" __attribute__((visibility("default"))) CK_RV
C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    readConfig();
    if (list && config.nullFunctionList) {
        *list = nullptr;
        return CKR_OK;
    }
    if (config.failFunctionList || !list || !loadTarget())
        return CKR_GENERAL_ERROR;
    shimList.C_GetFunctionList = C_GetFunctionList;
    *list = &shimList;
    return CKR_OK;
}
#else
// Something must be exported, or the module would be no more than an empty file.
extern "C" __attribute__((visibility("default"))) int slvn_shim_without_entry_point(void)
{
    readConfig();
    return loadTarget() ? 0 : 1;
}
#endif
