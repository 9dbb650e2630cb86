// Made by the build (buildSteps/openSourceLicenses.ts) from the npm lock file and the host's
// library list.
declare module "virtual:open-source-licenses" {
  export interface LicensePackage {
    name: string;
    /** May be empty. */
    version: string;
    license: string;
    /** May be empty; not shown. */
    repository: string;
  }
  export interface LicenseGroup {
    license: string;
    count: number;
    packages: LicensePackage[];
  }
  export const openSourceLicenses: { totals: { all: number }; groups: LicenseGroup[] };
}
