/**
 * The team dialog: create and rename teams, invite colleagues, remind the invited, remove members,
 * leave or delete a team. Everything is the cloud service's; the dialog shows its answers.
 */
import { Plus, Users, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  teamCreate,
  teamDelete,
  teamInvite,
  teamInviteRemind,
  teamLeave,
  teamList,
  teamMembers,
  teamRemoveMember,
  teamRename,
  type Team,
  type TeamMember,
} from "../../services/cloud/teamTasks";
import { useT } from "../../locales";
import { Avatar } from "../shared/Avatar";
import { MemberAvatar } from "./taskControls";
import { isCompleteAddress, useContactSuggestions } from "./TaskPeoplePickers";

export const DELETE_ARM_MS = 4000;
const SUGGESTIONS = 5;
/** The sample in the new-team field's hint. */
export const SAMPLE_TEAM_NAME = "Nordhamn Trading";

export const isValidEmail = (text: string) => isCompleteAddress(text.trim());

type Tone = "ok" | "info" | "error";
const TONE_COLOURS: Readonly<Record<Tone, string>> = { ok: "#6E8B5A", error: "#A63D22", info: "var(--v2-text-muted, #56564E)" };

export interface TeamDialogProps {
  myId: string;
  suggestAccountId: string | null;
  onClose(): void;
}

export function TeamDialog({ myId, suggestAccountId, onClose }: TeamDialogProps) {
  const t = useT();
  const [teams, setTeams] = useState<Team[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [createFailed, setCreateFailed] = useState(false);

  const reload = useCallback(() => {
    teamList().then(
      (list) => {
        setTeams(list);
        setLoaded(true);
      },
      () => setLoaded(true),
    );
  }, []);
  useEffect(reload, [reload]);

  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    // Escape closes from anywhere, inputs included.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        closeRef.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const create = () => {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setCreating(true);
    setCreateFailed(false);
    teamCreate(trimmed)
      .then((team) => {
        if (!team) {
          setCreateFailed(true);
          return;
        }
        setName("");
        reload();
      })
      .catch(() => setCreateFailed(true))
      .finally(() => setCreating(false));
  };

  return (
    <div className="v2-team-layer" onClick={onClose}>
      <div className="v2-team-panel" role="dialog" aria-modal="true" aria-label={t("KM6m8p")} onClick={(e) => e.stopPropagation()}>
        <div className="v2-team-head">
          <Users size={16} aria-hidden="true" />
          <span className="v2-team-title">{t("KM6m8p")}</span>
          <button type="button" className="v2-team-close" aria-label={t("bc0dE7")} title={t("bc0dE7")} onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <div className="v2-team-body">
          {loaded && teams.length === 0 && <p className="v2-team-intro">{t("SKBGJR")}</p>}
          {teams.map((team) => (
            <TeamCard key={team.id} team={team} myId={myId} suggestAccountId={suggestAccountId} onChanged={reload} />
          ))}
          <div className="v2-team-create">
            <input
              className="v2-input"
              value={name}
              placeholder={teams.length === 0 ? t("CeefVE", { 0: SAMPLE_TEAM_NAME }) : t("Ihl4E0")}
              onChange={(e) => {
                setName(e.target.value);
                setCreateFailed(false);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter") create();
              }}
            />
            <button type="button" className="v2-team-accent" disabled={!name.trim() || creating} onClick={create}>
              <Plus size={14} aria-hidden="true" /> {t("dkR1pt")}
            </button>
          </div>
          {createFailed && <div className="v2-team-message" style={{ color: TONE_COLOURS.error }}>{t("YV6yD-")}</div>}
        </div>
      </div>
    </div>
  );
}

interface TeamCardProps {
  team: Team;
  myId: string;
  suggestAccountId: string | null;
  onChanged(): void;
}

function TeamCard({ team, myId, suggestAccountId, onChanged }: TeamCardProps) {
  const t = useT();
  const owner = team.role === "owner";
  const [members, setMembers] = useState<TeamMember[]>([]);
  const [editName, setEditName] = useState(team.name);
  const [invite, setInvite] = useState("");
  const [message, setMessage] = useState<{ tone: Tone; text: string } | null>(null);
  const [inviting, setInviting] = useState(false);
  const [armed, setArmed] = useState(false);
  const [deleteMessage, setDeleteMessage] = useState<string | null>(null);
  const [remindEmail, setRemindEmail] = useState<string | null>(null);
  const [reminding, setReminding] = useState(false);
  const suggestions = useContactSuggestions(invite, true, suggestAccountId, SUGGESTIONS);
  const memberAddresses = new Set(members.map((m) => (m.email ?? "").toLowerCase()));
  const offered = suggestions.filter((s) => !memberAddresses.has(s.email.toLowerCase()));

  const loadMembers = useCallback(() => {
    teamMembers(team.id).then(setMembers, () => undefined);
  }, [team.id]);
  useEffect(loadMembers, [loadMembers]);
  useEffect(() => setEditName(team.name), [team.name]);

  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (armTimer.current) clearTimeout(armTimer.current);
  }, []);

  const rename = () => {
    const trimmed = editName.trim();
    if (!trimmed || trimmed === team.name) {
      setEditName(team.name);
      return;
    }
    teamRename(team.id, trimmed)
      .then((ok) => {
        if (!ok) setEditName(team.name);
      })
      .catch(() => setEditName(team.name))
      .finally(onChanged);
  };

  const sendInvite = (given?: string) => {
    const email = (given ?? invite).trim().toLowerCase();
    if (!isValidEmail(email) || inviting) return;
    setInviting(true);
    setMessage(null);
    void teamInvite(team.id, email).then((result) => {
      setInviting(false);
      if (result.status === "linked") {
        setMessage({ tone: "ok", text: t("7lt4Rc", { email }) });
        setInvite("");
        loadMembers();
        onChanged();
      } else if (result.status === "invited") {
        setMessage({ tone: "info", text: t("w3okXC", { email }) });
        setInvite("");
      } else if (result.message === "already_invited") {
        setMessage({ tone: "info", text: t("PoX214", { email }) });
        setRemindEmail(email);
        setInvite("");
      } else if (result.message === "already_member") {
        setMessage({ tone: "info", text: t("JjWCES", { email }) });
        setInvite("");
      } else {
        setMessage({ tone: "error", text: result.message === "offline" ? t("GkhD25") : t("hP7Qxr") });
      }
    });
  };
  const submitInvite = () => {
    if (isValidEmail(invite)) sendInvite();
    else if (offered[0]) sendInvite(offered[0].email);
  };

  const remind = () => {
    if (!remindEmail || reminding) return;
    setReminding(true);
    void teamInviteRemind(team.id, remindEmail).then((ok) => {
      setReminding(false);
      if (ok) {
        setMessage({ tone: "ok", text: t("nEN1sl", { remindEmail }) });
        setRemindEmail(null);
      } else {
        setMessage({ tone: "error", text: t("c3OhcY") });
      }
    });
  };

  const clickDelete = () => {
    setDeleteMessage(null);
    if (armTimer.current) clearTimeout(armTimer.current);
    if (!armed) {
      setArmed(true);
      armTimer.current = setTimeout(() => setArmed(false), DELETE_ARM_MS);
      return;
    }
    setArmed(false);
    void teamDelete(team.id).then((result) => {
      if (result.status === "deleted") onChanged();
      else if (result.status === "open_tasks") setDeleteMessage(t("Jh6BDF", { 0: result.count }));
      else setDeleteMessage(t("KoL5Yk"));
    });
  };

  return (
    <section className="v2-team-card" data-team-id={team.id}>
      <input
        className="v2-team-name"
        value={editName}
        readOnly={!owner}
        title={owner ? t("M0k0FE") : undefined}
        onChange={(e) => setEditName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
        }}
        onBlur={owner ? rename : undefined}
      />
      <div className="v2-team-members">
        {members.map((m) => (
          <div key={m.userId} className="v2-team-member">
            <MemberAvatar userId={m.userId} members={members} size={24} />
            <span className="v2-team-member-name">
              {m.displayName || m.email || m.userId}
              {m.userId === myId && ` (${t("q3VrwE")})`}
            </span>
            <span className="v2-team-member-role">{m.role === "owner" ? t("v4Cgw8") : t("P8FHzJ")}</span>
            {owner && m.userId !== myId && m.role !== "owner" && (
              <button
                type="button"
                className="v2-team-remove"
                aria-label={t("X8Kna9")}
                title={t("X8Kna9")}
                onClick={() =>
                  void teamRemoveMember(team.id, m.userId).then(
                    (ok) => {
                      if (!ok) return;
                      loadMembers();
                      onChanged();
                    },
                    () => undefined,
                  )
                }
              >
                <X size={13} aria-hidden="true" />
              </button>
            )}
          </div>
        ))}
      </div>
      {!owner && (
        <button type="button" className="v2-team-ghost" onClick={() => void teamLeave(team.id).then(onChanged, onChanged)}>
          {t("uQgJSu")}
        </button>
      )}
      <div className="v2-team-invite">
        <input
          className="v2-input"
          value={invite}
          placeholder={t("wU6cK4")}
          onChange={(e) => {
            setInvite(e.target.value);
            setMessage(null);
            setRemindEmail(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") submitInvite();
          }}
        />
        <button type="button" className="v2-team-accent" disabled={inviting || (!isValidEmail(invite) && offered.length === 0)} onClick={submitInvite}>
          {t("9NonOx")}
        </button>
      </div>
      {invite.trim().length >= 2 && offered.length > 0 && (
        <div className="v2-team-suggestions">
          {offered.map((s) => (
            <button key={s.email} type="button" className="v2-team-suggestion" disabled={inviting} onClick={() => sendInvite(s.email)}>
              <Avatar email={s.email} name={s.displayName || undefined} size="sm" />
              <span>{s.displayName || s.email}</span>
              {s.displayName && <span className="v2-task-person-email">{s.email}</span>}
            </button>
          ))}
        </div>
      )}
      {message && (
        <div className="v2-team-message" style={{ color: TONE_COLOURS[message.tone] }}>
          {message.text}
          {remindEmail && (
            <button type="button" className="v2-team-ghost" disabled={reminding} onClick={remind}>
              {reminding ? t("atXx5S") : t("2Ylnav")}
            </button>
          )}
        </div>
      )}
      {owner && (
        <div className="v2-team-delete-row">
          <button type="button" className={armed ? "v2-team-delete is-armed" : "v2-team-delete"} onClick={clickDelete}>
            {armed ? t("0gFCrL") : t("yZ3O5l")}
          </button>
          {deleteMessage && <span className="v2-team-message" style={{ color: TONE_COLOURS.error }}>{deleteMessage}</span>}
        </div>
      )}
    </section>
  );
}
