import { invoke } from "./invoke";

/**
 * Wraps secrets for the current user of this machine, so that a copied profile cannot be read
 * elsewhere. Both sides work on standard base64 text.
 */
export interface SecretWrapper {
  protect(plaintextB64: string): Promise<string>;
  unprotect(ciphertextB64: string): Promise<string>;
}

export const hostSecretWrapper: SecretWrapper = {
  protect: (plaintextB64) => invoke<string>("dpapi_protect", { plaintextB64 }),
  unprotect: (ciphertextB64) => invoke<string>("dpapi_unprotect", { ciphertextB64 }),
};
