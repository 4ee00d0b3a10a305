-- Administration and account removal. Administrators are the accounts listed in app_admins
-- (maintained by the operator, never through the API). A blocked account is an account banned
-- in Auth: it cannot sign in or refresh a session.
create table public.app_admins (
  user_id uuid primary key references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);
alter table public.app_admins enable row level security;
revoke all on table public.app_admins from public, anon, authenticated;

create function public.is_app_admin()
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (select 1 from public.app_admins a where a.user_id = auth.uid())
$$;

create function public.admin_users()
returns table (
  id uuid,
  email text,
  created_at timestamptz,
  last_sign_in_at timestamptz,
  last_seen_at timestamptz,
  last_activity timestamptz,
  email_confirmed boolean,
  providers text[],
  notes bigint,
  notebooks bigint,
  attachments bigint,
  attachment_bytes bigint,
  sessions bigint,
  last_ip text,
  last_user_agent text,
  blocked boolean,
  is_admin boolean
)
language plpgsql
stable
security definer
set search_path = ''
as $$
#variable_conflict use_column
begin
  if not public.is_app_admin() then
    raise exception 'only administrators may list accounts' using errcode = '42501';
  end if;
  return query
  select
    u.id,
    u.email::text,
    u.created_at,
    u.last_sign_in_at,
    s.last_seen_at,
    greatest(
      (select max(x.server_updated_at) from public.notes x where x.user_id = u.id),
      (select max(x.server_updated_at) from public.notebooks x where x.user_id = u.id),
      (select max(x.server_updated_at) from public.tags x where x.user_id = u.id),
      (select max(x.server_updated_at) from public.attachments x where x.user_id = u.id),
      (select max(x.server_updated_at) from public.saved_searches x where x.user_id = u.id)),
    u.email_confirmed_at is not null,
    coalesce((select array_agg(distinct i.provider order by i.provider)
              from auth.identities i where i.user_id = u.id), '{}'::text[]),
    (select count(*) from public.notes x where x.user_id = u.id and not x.deleted),
    (select count(*) from public.notebooks x where x.user_id = u.id and not x.deleted),
    (select count(*) from public.attachments x where x.user_id = u.id and not x.deleted),
    (select coalesce(sum(x.size), 0)::bigint from public.attachments x
     where x.user_id = u.id and not x.deleted),
    coalesce(s.live, 0),
    s.last_ip,
    s.last_user_agent,
    coalesce(u.banned_until > now(), false),
    exists (select 1 from public.app_admins a where a.user_id = u.id)
  from auth.users u
  left join lateral (
    -- auth.sessions.refreshed_at is a UTC time without zone.
    select
      max(ss.seen) as last_seen_at,
      count(*) filter (where ss.not_after is null or ss.not_after > now()) as live,
      (array_agg(host(ss.ip) order by ss.seen desc))[1] as last_ip,
      (array_agg(ss.user_agent order by ss.seen desc))[1] as last_user_agent
    from (select x.*, coalesce(x.refreshed_at at time zone 'UTC', x.updated_at, x.created_at) as seen
          from auth.sessions x where x.user_id = u.id) ss
  ) s on true
  order by u.created_at desc;
end;
$$;

create function public.admin_set_blocked(p_user uuid, p_blocked boolean)
returns void
language plpgsql
security definer
set search_path = ''
as $$
begin
  if not public.is_app_admin() then
    raise exception 'only administrators may block accounts' using errcode = '42501';
  end if;
  if exists (select 1 from public.app_admins a where a.user_id = p_user) then
    raise exception 'cannot block admins';
  end if;
  update auth.users
     set banned_until = case when p_blocked then 'infinity'::timestamptz end,
         updated_at = now()
   where id = p_user;
  if not found then
    raise exception 'no such account' using errcode = 'P0002';
  end if;
  if p_blocked then
    -- Ends every session at once: no refresh token of the account works any more.
    delete from auth.refresh_tokens where user_id = p_user::text;
    delete from auth.sessions where user_id = p_user;
  end if;
end;
$$;

-- Removes the caller's account and, through the owner references, every row it owns. Stored
-- files are removed by the client through Storage beforehand.
create function public.delete_my_account()
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is null then
    raise exception 'delete_my_account needs a signed-in user' using errcode = '42501';
  end if;
  delete from public.note_shares where user_id = v_uid;
  delete from public.attachments where user_id = v_uid;
  delete from public.notes where user_id = v_uid;
  delete from public.tags where user_id = v_uid;
  delete from public.notebooks where user_id = v_uid;
  delete from public.saved_searches where user_id = v_uid;
  delete from auth.users where id = v_uid;
end;
$$;

revoke all on function public.is_app_admin() from public, anon;
revoke all on function public.admin_users() from public, anon;
revoke all on function public.admin_set_blocked(uuid, boolean) from public, anon;
revoke all on function public.delete_my_account() from public, anon;
grant execute on function public.is_app_admin() to authenticated;
grant execute on function public.admin_users() to authenticated;
grant execute on function public.admin_set_blocked(uuid, boolean) to authenticated;
grant execute on function public.delete_my_account() to authenticated;
