-- The five synced tables. Every row belongs to one account; rows are never physically deleted
-- by the application (a deleted record is a row with deleted = true).
--
-- server_seq orders the changes of one account within a table. A device pulls with
-- "server_seq > cursor order by server_seq", so a change must never become visible after a
-- change with a higher number from the same account: otherwise the cursor would already have
-- passed it. Every insert and update therefore takes a transaction-scoped advisory lock per
-- (table, account) before drawing its number, and keeps it until commit. Changes of one account
-- to one table thus draw their numbers and commit in the same order, and a reader that sees a
-- number also sees every smaller one of that account.

create table public.notebooks (
  id uuid primary key,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  modified_at timestamptz not null default now(),
  deleted boolean not null default false,
  writer text,
  name text not null default '',
  stack text,
  is_default boolean not null default false,
  server_seq bigint not null default 0,
  server_updated_at timestamptz not null default now()
);

create table public.tags (
  id uuid primary key,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  modified_at timestamptz not null default now(),
  deleted boolean not null default false,
  writer text,
  name text not null default '',
  parent_id text,
  server_seq bigint not null default 0,
  server_updated_at timestamptz not null default now()
);

create table public.notes (
  id uuid primary key,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  modified_at timestamptz not null default now(),
  deleted boolean not null default false,
  writer text,
  notebook_id text,
  title text not null default '',
  content text not null default '',
  content_text text not null default '',
  tag_ids text[] not null default '{}',
  is_shortcut boolean not null default false,
  reminder_at timestamptz,
  reminder_done_at timestamptz,
  source_url text,
  trashed_at timestamptz,
  is_template boolean not null default false,
  server_seq bigint not null default 0,
  server_updated_at timestamptz not null default now()
);

create table public.attachments (
  id uuid primary key,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  modified_at timestamptz not null default now(),
  deleted boolean not null default false,
  writer text,
  note_id text,
  file_name text not null default '',
  mime text not null default 'application/octet-stream',
  size bigint not null default 0,
  storage_path text,
  uploaded boolean not null default false,
  ocr_text text,
  server_seq bigint not null default 0,
  server_updated_at timestamptz not null default now()
);

create table public.saved_searches (
  id uuid primary key,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  modified_at timestamptz not null default now(),
  deleted boolean not null default false,
  writer text,
  name text not null default '',
  query text not null default '',
  server_seq bigint not null default 0,
  server_updated_at timestamptz not null default now()
);

create sequence public.notebooks_server_seq;
create sequence public.tags_server_seq;
create sequence public.notes_server_seq;
create sequence public.attachments_server_seq;
create sequence public.saved_searches_server_seq;

-- Stamps owner, change number and change time on every write, whoever makes it. The owner of an
-- existing row never changes; a new row without one belongs to the caller.
-- Runs as its owner so that callers need no right on the sequences.
create function public.stamp_synced_change() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    new.user_id := coalesce(new.user_id, auth.uid());
  else
    new.user_id := old.user_id;
  end if;
  if new.user_id is null then
    raise exception 'a synced row needs an owner' using errcode = '23502';
  end if;
  perform pg_advisory_xact_lock(hashtextextended(tg_table_name || '/' || new.user_id::text, 0));
  new.server_seq := nextval(tg_argv[0]::regclass);
  new.server_updated_at := now();
  return new;
end;
$$;

-- False for a caller whose account is blocked (banned in Auth): a block then takes effect at
-- once, not only when the caller's last access token runs out. Used by every policy on the
-- caller's own data.
create function public.caller_not_blocked() returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select not exists (select 1 from auth.users u where u.id = auth.uid() and u.banned_until > now())
$$;

revoke all on function public.caller_not_blocked() from public, anon;
grant execute on function public.caller_not_blocked() to authenticated;

do $$
declare
  t text;
begin
  foreach t in array array['notebooks', 'tags', 'notes', 'attachments', 'saved_searches'] loop
    execute format('create trigger stamp_change before insert or update on public.%I '
                   'for each row execute function public.stamp_synced_change(%L)',
                   t, 'public.' || t || '_server_seq');
    execute format('create unique index %I on public.%I (server_seq)', t || '_server_seq_key', t);
    execute format('create index %I on public.%I (user_id, server_seq)', t || '_user_seq_idx', t);
    execute format('alter table public.%I enable row level security', t);
    execute format('create policy "own rows: read" on public.%I for select to authenticated '
                   'using (user_id = (select auth.uid()) and (select public.caller_not_blocked()))', t);
    execute format('create policy "own rows: insert" on public.%I for insert to authenticated '
                   'with check (user_id = (select auth.uid()) and (select public.caller_not_blocked()))', t);
    execute format('create policy "own rows: update" on public.%I for update to authenticated '
                   'using (user_id = (select auth.uid()) and (select public.caller_not_blocked())) '
                   'with check (user_id = (select auth.uid()))',
                   t);
    -- Hosted projects grant everything in public to the API roles by default; a row is never
    -- removed by a client, and a caller without a session has no business here.
    execute format('revoke all on table public.%I from public, anon, authenticated', t);
    execute format('grant select, insert, update on table public.%I to authenticated', t);
    execute format('revoke all on sequence public.%I from public, anon, authenticated',
                   t || '_server_seq');
  end loop;
end;
$$;

revoke all on function public.stamp_synced_change() from public, anon, authenticated;
