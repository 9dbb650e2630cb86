/**
 * Calendar servers of the providers whose addresses we recognise. The hosts are each provider's
 * published CalDAV settings; the first row whose domains hold the address's domain wins.
 */
export interface CalDavPreset {
  name: string;
  /** Lower-case address domains. */
  domains: readonly string[];
  caldavUrl: string;
}

export const CALDAV_PRESETS: readonly CalDavPreset[] = [
  // Google's calendar server asks for OAuth; with Basic authentication the connection test fails
  // with the server's answer, and the user can fall back to the Gmail sign-in instead.
  { name: "Google", domains: ["gmail.com", "googlemail.com", "google.com"], caldavUrl: "https://apidata.googleusercontent.com/caldav/v2/" },
  { name: "iCloud", domains: ["icloud.com", "me.com", "mac.com"], caldavUrl: "https://caldav.icloud.com" },
  { name: "Fastmail", domains: ["fastmail.com", "fastmail.fm", "messagingengine.com"], caldavUrl: "https://caldav.fastmail.com/" },
  { name: "Zoho", domains: ["zoho.com", "zohomail.com"], caldavUrl: "https://calendar.zoho.com/caldav/" },
  { name: "GMX", domains: ["gmx.com", "gmx.net", "gmx.de"], caldavUrl: "https://caldav.gmx.net/" },
];
